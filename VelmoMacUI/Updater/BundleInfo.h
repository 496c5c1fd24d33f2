#pragma once
// What an installed app says about itself: share/velmo-dassik/Info.json in its folder, a JSON
// object written at install with the bundle's identifier, version and build.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmo {

struct BundleInfo {
  std::optional<std::string> identifier;  // "CFBundleIdentifier"
  std::optional<std::string> version;     // "CFBundleShortVersionString"
  std::optional<std::int64_t> build;      // "CFBundleVersion"

  // Where an app folder keeps the file.
  static constexpr std::string_view file = "share/velmo-dassik/Info.json";

  // The file of the app folder `app`; every field absent when it cannot be read. Never throws.
  static BundleInfo read(const std::filesystem::path& app);
  // Texts must be JSON strings; the build counts only as a string that is wholly a decimal
  // integer within int64 ("140", "+7"): a JSON number, "", or "1.4" gives no build. Anything
  // but a JSON object gives every field absent. Never throws.
  static BundleInfo decode(std::string_view bytes);

  bool operator==(const BundleInfo&) const = default;
};

}  // namespace velmo
