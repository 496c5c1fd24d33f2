#pragma once
// The one way setup reads, backs up and replaces files in the agents' folders. The files stay
// the user's: they keep their mode (a symbolic link's target's), the folders get the default
// permissions, and a reader sees the old file or the new one, never a part. Backups are
// private: mode 0600 in a 0700 folder, never overwritten.

#include "VelmoShared/Coding/VelmoJSON.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmo::AgentFile {

struct Contents {
  std::string bytes;
  // The permission bits of the file, or of a symbolic link's target.
  unsigned mode = 0600;
};

// The file's bytes and mode; nullopt only when nothing is at the path (a dangling link
// included). Throws filesystem_error for anything else that keeps it from being read, a folder
// at the path among them.
std::optional<Contents> read(const std::filesystem::path& file);

// The file's text when it can be read whole and is UTF-8; nothing for any failure, a folder or
// a missing file included. Never throws.
std::optional<std::string> readText(const std::filesystem::path& file) noexcept;

// Whether both are regular files (links followed) with the same bytes; false when either
// cannot be read. Never throws.
bool sameContents(const std::filesystem::path& a, const std::filesystem::path& b) noexcept;

// Saves `bytes` as <backupDir>/<prefix>.<stamp>.<extension>, the stamp the local time of `now`
// as "yyyyMMdd-HHmmss"; when that name is taken, "-2", "-3"... after the stamp. Returns the
// backup's path. Throws filesystem_error.
std::filesystem::path backup(const std::filesystem::path& backupDir, std::string_view prefix,
                             std::string_view extension, Date now, std::string_view bytes);

// The backup name's stamp: `now` in local time as "yyyyMMdd-HHmmss".
std::string stamp(Date now);

// Replaces `file` whole with `bytes` of mode `mode`, through ".<name without extension>.<UUID>"
// + `suffix` in the same folder, made exclusively and given its mode before the rename. Makes
// the folder when missing. Throws filesystem_error; the file is then as it was and the
// temporary file gone.
void replace(const std::filesystem::path& file, std::string_view bytes, unsigned mode, std::string_view suffix);

// A random UUID in its standard upper-case text form.
std::string uuidString();

}  // namespace velmo::AgentFile
