#pragma once
// The report of hidden characters in a command: how many, whether any reorders text, and
// the command with them made visible.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmo {

struct DisguisedText {
  static constexpr std::size_t maxTextLength = 8000;
  static constexpr std::size_t cloudMaxTextLength = 2000;

  std::int64_t count = 0;
  bool bidi = false;
  std::string text;

  // A negative count becomes 0; the text is cut to 8000 characters.
  DisguisedText(std::int64_t count, bool bidi, std::string_view text);

  // A copy whose text has at most `limit` characters.
  DisguisedText capped(std::size_t limit) const;

  nlohmann::json toJSON() const;
  // Lenient: fails only when the value is not an object.
  static DisguisedText fromJSON(const nlohmann::json& value);

  bool operator==(const DisguisedText&) const = default;
};

}  // namespace velmo
