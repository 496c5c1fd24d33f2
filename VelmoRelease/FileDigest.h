#pragma once
// The digest the updater compares files by: SHA-256 of a file's bytes as 64 lower-case
// hexadecimal digits, read in slices so that an archive of any size takes the same memory.

#include <cstddef>
#include <filesystem>
#include <string>

namespace velmo::FileDigest {

inline constexpr std::size_t readBytes = 1'048'576;

// Throws filesystem_error when the file cannot be opened or read.
std::string sha256(const std::filesystem::path& file);

}  // namespace velmo::FileDigest
