#pragma once
// Swapping one folder or file for another in a single step, so that no reader ever finds
// neither, and moving one into a place only while that place is free.

#include <filesystem>
#include <string_view>
#include <system_error>

namespace velmo::FolderExchange {

// Exchanges what the two paths name, atomically (renameat2 with RENAME_EXCHANGE). Both must
// exist on one file system. Throws filesystem_error with the system's error (EXDEV across file
// systems).
void exchange(const std::filesystem::path& a, const std::filesystem::path& b);

// Renames `from` to `to` only while nothing stands at `to`, in one step (renameat2 with
// RENAME_NOREPLACE); false when something does. Throws filesystem_error with the system's error
// otherwise (EINVAL where the file system cannot do it).
bool moveUnlessTaken(const std::filesystem::path& from, const std::filesystem::path& to);

// Whether an error of those two says only that this file system or kernel cannot do it.
bool unsupported(const std::error_code& error);

// Puts `replacement` in the place of `installed`: exchanged with it on one file system, after
// which the old folder stands at `replacement`. Across file systems `replacement` is first
// copied (links kept, modes with it) to `temporaryName` beside `installed`, that copy exchanged
// and the old folder then removed; a failed copy is removed and `installed` left untouched.
// Throws filesystem_error.
void replace(const std::filesystem::path& installed, const std::filesystem::path& replacement,
             std::string_view temporaryName);

// Copies a folder with everything in it: links as links, modes kept. Throws filesystem_error.
void copy(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace velmo::FolderExchange
