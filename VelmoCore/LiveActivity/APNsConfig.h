#pragma once
// The user's APNs settings, "apns.json" in the home folder: which key signs the pushes, whose
// team owns it, which endpoint takes them and which app they are for. Only the user writes the
// file; the hub reads it once at start, and other programs only look whether it is there.

#include "VelmoShared/Coding/RawValue.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmo {

struct APNsConfig {
  enum class Environment { production, sandbox };

  static constexpr std::string_view fileName = "apns.json";
  // The phone app's bundle identifier when the file names none.
  static constexpr std::string_view defaultBundleID = "io.velmodassik.ios";

  // The outcome of reading the file.
  class Loaded;

  std::string keyPath;  // where the key file lies; see keyURL
  std::string keyID;    // 10 upper-case letters or digits
  std::string teamID;   // 10 upper-case letters or digits
  Environment environment;
  std::string bundleID;

  APNsConfig(std::string keyPath, std::string keyID, std::string teamID, Environment environment,
             std::string bundleID)
      : keyPath(std::move(keyPath)),
        keyID(std::move(keyID)),
        teamID(std::move(teamID)),
        environment(environment),
        bundleID(std::move(bundleID)) {}

  // The APNs topic of the app's live-activity pushes.
  std::string topic() const { return bundleID + ".push-type.liveactivity"; }
  // Apple's host of the HTTP/2 provider API for the environment.
  static std::string_view host(Environment environment) noexcept;

  // Never throws: a missing file is `missing`, every other failure `invalid` with its reason.
  static Loaded load(const std::filesystem::path& home);
  // The file's bytes, decoded and checked: `invalid` with "format", "keyID", "teamID" or
  // "bundleID", else `ready`.
  static Loaded decode(std::string_view text);

  // The key file: "~" and "~user" lead to that user's home directory, an absolute path stands
  // as it is, anything else lies in the hub's home folder (an empty path is the folder itself).
  std::filesystem::path keyURL(const std::filesystem::path& home) const;

  // 10 bytes, each "A"-"Z" or "0"-"9".
  static bool isAppleID(std::string_view text) noexcept;
  // 1 to 155 bytes, each an ASCII letter, a digit, "-" or ".".
  static bool isBundleID(std::string_view text) noexcept;

  // All five keys, the environment as its raw value.
  nlohmann::json toJSON() const;

  bool operator==(const APNsConfig&) const = default;
};

class APNsConfig::Loaded {
 public:
  enum class Case { missing, invalid, ready };

  static Loaded missing() { return Loaded(Case::missing, {}, std::nullopt); }
  // The reason is one of "unreadable", "format", "keyID", "teamID", "bundleID".
  static Loaded invalid(std::string reason) { return Loaded(Case::invalid, std::move(reason), std::nullopt); }
  static Loaded ready(APNsConfig config) { return Loaded(Case::ready, {}, std::move(config)); }

  Case kind() const noexcept { return case_; }
  const std::string& reason() const noexcept { return reason_; }
  // Present exactly when ready.
  const std::optional<APNsConfig>& config() const noexcept { return config_; }

  bool operator==(const Loaded&) const = default;

 private:
  Loaded(Case c, std::string reason, std::optional<APNsConfig> config)
      : case_(c), reason_(std::move(reason)), config_(std::move(config)) {}
  Case case_;
  std::string reason_;
  std::optional<APNsConfig> config_;
};

template <>
struct RawValues<APNsConfig::Environment> {
  static constexpr std::pair<APNsConfig::Environment, std::string_view> table[] = {
      {APNsConfig::Environment::production, "production"},
      {APNsConfig::Environment::sandbox, "sandbox"},
  };
};

}  // namespace velmo
