#pragma once
// Programs on this computer: whether a file may be run, and where a search path finds a name.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace velmo::Executable {

// A regular file (symbolic links followed) that this process may execute.
bool isExecutableFile(const std::filesystem::path& file) noexcept;

// Entry + "/" + name for every entry of a colon-separated search path, in order; empty entries
// add nothing.
std::vector<std::filesystem::path> candidates(std::string_view searchPath, std::string_view name);

// The first candidate that is an executable file.
std::optional<std::filesystem::path> find(std::string_view searchPath, std::string_view name);

}  // namespace velmo::Executable
