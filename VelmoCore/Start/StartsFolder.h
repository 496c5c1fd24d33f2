#pragma once
// The folder "starts" of the home folder, where each start leaves its prompt file
// "<start id>.prompt" and its script "<start id>.command" until the script deletes both. Files
// left behind (a terminal that never ran the script, a launch that failed) are pruned by a
// later start once an hour old.

#include "VelmoShared/Coding/VelmoJSON.h"

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string_view>

namespace velmo::StartsFolder {

inline constexpr std::string_view folderName = "starts";
inline constexpr std::chrono::seconds leftoverAge{3600};

// The folder is not ours, or a start file could not be written whole.
struct FileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Makes the folder (and its missing parents) with mode 0700 when nothing stands at its path,
// looked at without following a link; narrows a directory of this user to 0700. Throws
// FileError for anything else there (a file, a link, another user's directory), and
// filesystem_error when it cannot be made.
void makePrivateFolder(const std::filesystem::path& folder);

// Deletes the "*.command" and "*.prompt" items modified more than an hour before `now`. Other
// names, items without a readable date and subfolders stay; errors are ignored.
void prune(const std::filesystem::path& folder, Date now) noexcept;

// Writes the bytes whole to a new file with exactly `mode`. Throws FileError when anything
// already stands at the path (it is left alone, a link too) or the write fails.
void writeExclusively(std::string_view bytes, const std::filesystem::path& file, unsigned mode);

}  // namespace velmo::StartsFolder
