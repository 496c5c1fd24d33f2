#pragma once
// Version strings of the programs.

#include <optional>
#include <string>
#include <string_view>

namespace velmo::Velmo {

inline constexpr std::string_view version = "0.1.0";

// The app's short version string from the build, else `version`.
std::string appVersion();
// The app's build string from the build; nothing when it has none.
std::optional<std::string> appBuild();
// appVersion with the build string, as withBuild gives it.
std::string appVersionWithBuild();
// "1.4 (57)"; the version alone when the build is absent, empty or equal to it.
std::string withBuild(std::string_view version, const std::optional<std::string>& build);

}  // namespace velmo::Velmo
