#pragma once
// updater-attempts.json: the builds whose installation was attempted, oldest first, so that a
// build that failed to install is never offered again. {"builds":[138,140]}, compact.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

struct UpdaterAttempts {
  // The newest builds kept; older ones drop out.
  static constexpr std::size_t kept = 20;

  // The builds of the text; empty for anything but an object whose "builds" is an array of
  // integers within int64.
  static std::vector<std::int64_t> decode(std::string_view bytes) noexcept;
  static std::string encoded(const std::vector<std::int64_t>& builds);

  // The builds of the file; empty when it is missing or unreadable. Never throws.
  static std::vector<std::int64_t> read(const std::filesystem::path& file) noexcept;
  // Appends the build, keeps the last `kept`, and writes the file whole with the private
  // writer, its folder made first. A write that fails is dropped. Never throws.
  static void record(const std::filesystem::path& file, std::int64_t build) noexcept;
};

}  // namespace velmo
