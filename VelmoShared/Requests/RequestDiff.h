#pragma once
// The preview of a file change that rides with an edit request: capped diff lines.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

struct RequestDiff {
  enum class Kind { context, added, removed, separator };

  static constexpr std::string_view separator = "@@";
  static constexpr std::size_t maxLines = 120;
  static constexpr std::size_t maxBytes = 12288;
  static constexpr std::size_t cloudMaxLines = 60;
  static constexpr std::size_t cloudMaxBytes = 4096;
  static constexpr std::size_t maxLineLength = 240;

  std::string file;
  bool isNewFile = false;
  std::vector<std::string> lines;
  std::int64_t moreLines = 0;

  RequestDiff() = default;
  // A negative count of left-out lines is stored as 0.
  RequestDiff(std::string file, bool isNewFile, std::vector<std::string> lines, std::int64_t moreLines);

  // A copy that fits the budgets; what is left out counts in moreLines.
  RequestDiff capped(std::size_t maxLines, std::size_t maxBytes) const;
  // UTF-8 bytes of the file name plus each line's bytes and one.
  std::size_t byteCount() const noexcept;
  std::size_t added() const noexcept;
  std::size_t removed() const noexcept;

  static Kind kind(std::string_view line) noexcept;
  static std::string_view text(std::string_view line) noexcept;

  nlohmann::json toJSON() const;
  // Lenient: fails only when the value is not an object.
  static RequestDiff fromJSON(const nlohmann::json& value);

  bool operator==(const RequestDiff&) const = default;
};

}  // namespace velmo
