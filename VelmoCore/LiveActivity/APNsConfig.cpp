/*
 * Turns apns.json into one of three outcomes: missing, invalid with a one-word reason, or ready
 * with the settings. Loading fetches the text and hands it to decoding, which builds the whole
 * value first and checks the ids afterwards. The key path is kept as the user wrote it and is
 * resolved only when the key's location is asked for, so a ready result says nothing about whether
 * the key file exists.
 */
#include "VelmoCore/LiveActivity/APNsConfig.h"

#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/Home/PrivateFile.h"

#include <nlohmann/json.hpp>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace velmo {
namespace J = VelmoJSON;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

bool isASCIIDigit(char c) noexcept { return c >= '0' && c <= '9'; }
bool isASCIILetter(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// "development" is Apple's older word for the sandbox; any other spelling is refused.
APNsConfig::Environment environmentOf(const json& object) {
  const auto text = J::optionalString(object, "environment");
  // A file without the setting means production, so the sandbox has to be asked for.
  if (!text || *text == "production") return APNsConfig::Environment::production;
  if (*text == "sandbox" || *text == "development") return APNsConfig::Environment::sandbox;
  // Thrown inside decode's try block, so a misspelt environment ends as the reason "format".
  throw DecodeError("\"environment\": unknown value");
}

// The home directory in the password database: of the login user for an empty name.
std::optional<std::string> homeDirectory(const std::string& user) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system names no size, hence the fallback.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int error = user.empty() ? ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)
                                   : ::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the entry did not fit. From 16384 bytes the buffer doubles at most six times,
    // to 1048576; after that the lookup counts as failed.
    if (error == ERANGE && buffer.size() < (std::size_t{1} << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // An unknown user is not an error to these calls: they return 0 and leave found null.
    if (error != 0 || !found || !found->pw_dir) return std::nullopt;
    // pw_dir points into the local buffer, so the text is copied out before that goes.
    return std::string(found->pw_dir);
  }
}

// "~" and "~/x" under the login user's home, "~name/x" under that user's; a name nobody has
// leaves the path as it is.
std::string expandTilde(const std::string& path) {
  if (!path.starts_with('~')) return path;
  const auto slash = path.find('/');
  // For "~bob/k.p8" the slash is at 4 and the name is the 3 characters "bob"; for "~/k.p8" the
  // name is empty, which homeDirectory takes as the login user.
  const std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  const auto directory = homeDirectory(user);
  if (!directory) return path;
  return slash == std::string::npos ? *directory : *directory + path.substr(slash);
}

}  // namespace

std::string_view APNsConfig::host(Environment environment) noexcept {
  return environment == Environment::sandbox ? "api.sandbox.push.apple.com" : "api.push.apple.com";
}

APNsConfig::Loaded APNsConfig::load(const fs::path& home) {
  std::optional<std::string> text;
  try {
    text = PrivateFile::read(home / fileName);
  } catch (const std::exception&) {
    return Loaded::invalid("unreadable");
  }
  if (!text) return Loaded::missing();
  return decode(*text);
}

APNsConfig::Loaded APNsConfig::decode(std::string_view text) {
  std::optional<APNsConfig> config;
  try {
    const json value = J::parse(text);
    if (!value.is_object()) return Loaded::invalid("format");
    // A missing field and an unknown environment both surface as DecodeError, so neither gets a
    // reason of its own.
    config.emplace(J::requiredString(value, "keyPath"), J::requiredString(value, "keyID"),
                   J::requiredString(value, "teamID"), environmentOf(value),
                   J::optionalString(value, "bundleID").value_or(std::string(defaultBundleID)));
  } catch (const DecodeError&) {
    return Loaded::invalid("format");
  }
  // The first check to fail names the reason, so a file with two bad ids reports only keyID.
  if (!isAppleID(config->keyID)) return Loaded::invalid("keyID");
  if (!isAppleID(config->teamID)) return Loaded::invalid("teamID");
  if (!isBundleID(config->bundleID)) return Loaded::invalid("bundleID");
  return Loaded::ready(std::move(*config));
}

fs::path APNsConfig::keyURL(const fs::path& home) const {
  const std::string expanded = expandTilde(keyPath);
  // Tested after the tilde is expanded. A path such as "~nobody/k.p8" that could not be expanded
  // is still relative here and ends up under the home folder.
  if (expanded.starts_with('/')) return fs::path(expanded);
  // Joining an empty path would add a trailing separator to the folder.
  if (expanded.empty()) return home;
  return home / expanded;
}

// Lower-case letters are refused rather than converted. The provider token takes both ids
// unescaped, so quotes and backslashes must not get past this check.
bool APNsConfig::isAppleID(std::string_view text) noexcept {
  return text.size() == 10 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= 'A' && c <= 'Z') || isASCIIDigit(c); });
}

bool APNsConfig::isBundleID(std::string_view text) noexcept {
  // The id becomes part of the apns-topic header, and this character set keeps blanks and line
  // breaks out of it.
  return !text.empty() && text.size() <= 155 && std::all_of(text.begin(), text.end(), [](char c) {
    return isASCIILetter(c) || isASCIIDigit(c) || c == '-' || c == '.';
  });
}

json APNsConfig::toJSON() const {
  return json{{"keyPath", keyPath},
              {"keyID", keyID},
              {"teamID", teamID},
              {"environment", rawValue(environment)},
              {"bundleID", bundleID}};
}

}  // namespace velmo
