#pragma once
// The name the user gave this computer, as the desktop shows it: PRETTY_HOSTNAME of
// /etc/machine-info (set by hostnamectl), which may hold spaces and any letters.

#include <filesystem>
#include <string>
#include <string_view>

namespace velmo::ComputerName {

// The pretty host name of the machine-info file; empty when it is missing, unreadable or
// holds none.
std::string current(const std::filesystem::path& machineInfo = "/etc/machine-info");

// PRETTY_HOSTNAME of machine-info text: shell-style KEY=VALUE lines with "#" or ";"
// comments, values unquoted, in single quotes or in double quotes. The last assignment wins.
std::string prettyHostName(std::string_view machineInfo);

}  // namespace velmo::ComputerName
