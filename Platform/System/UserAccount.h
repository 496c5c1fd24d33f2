#pragma once
// The user the program runs as, and where the running program is installed.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velmo::UserAccount {

// The user's home folder: the value of HOME when it is an absolute path, else the home folder
// of the user's account record; "/" when there is neither.
std::filesystem::path homeFolder(std::optional<std::string_view> homeVariable);

// The user's configuration folder, where the desktop and systemd read autostart entries and
// user units: the environment's XDG_CONFIG_HOME when it is an absolute path, else
// `home`/.config.
std::filesystem::path configHome(const std::map<std::string, std::string, std::less<>>& environment,
                                 const std::filesystem::path& home);

// The install prefix of the running program: the folder above the one that holds its
// executable (P for P/bin/program), links resolved; nothing when it cannot be found.
std::optional<std::filesystem::path> installPrefix();

}  // namespace velmo::UserAccount
