#pragma once
// Where every program finds the hub: its home folder, loopback port and files, and the LAN
// listener's settings. Each member reads the environment map it is given.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velmo {

using EnvironmentMap = std::map<std::string, std::string, std::less<>>;

// The current process environment as a map.
EnvironmentMap processEnvironment();

namespace VelmoEnvironment {

inline constexpr std::string_view host = "127.0.0.1";
inline constexpr int defaultPort = 4750;
inline constexpr int defaultLANPort = 4751;
inline constexpr std::string_view defaultLANBindAddress = "0.0.0.0";

// VELMO_HOME when set and non-empty (verbatim, relative to the working folder), else ~/.velmo.
std::filesystem::path home(const EnvironmentMap& environment);
// Why the home folder cannot be used, in the words every program uses: "the home folder <home>
// cannot be used: " and PrivateFile::untrustedFolder's reason (the folder is made when
// missing). Another user who can write it, or swap it, could put their own files there or read
// ours. Nothing when it is this user's alone.
std::optional<std::string> homeProblem(const std::filesystem::path& home);
// VELMO_PORT when it is a decimal integer in 1...65535, else 4750.
int port(const EnvironmentMap& environment);
std::filesystem::path tokenURL(const EnvironmentMap& environment);
// An absolute name as it is, otherwise the name inside the home folder.
std::filesystem::path logURL(std::string_view name, const EnvironmentMap& environment);

// True only when VELMO_LAN is exactly "1".
bool lanEnabled(const EnvironmentMap& environment);
// VELMO_LAN_PORT when it is a decimal integer in 1...65535, else 4751.
int lanPort(const EnvironmentMap& environment);
// VELMO_LAN_BIND when non-empty, else "0.0.0.0".
std::string lanBindAddress(const EnvironmentMap& environment);
std::filesystem::path pairingsURL(const EnvironmentMap& environment);

// A base-10 integer in 1...65535 with an optional leading sign and nothing else.
bool parsePort(std::string_view text, int& port);

}  // namespace VelmoEnvironment
}  // namespace velmo
