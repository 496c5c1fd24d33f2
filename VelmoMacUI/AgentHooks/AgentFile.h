#pragma once
// The one way setup reads, backs up and replaces files in the agents' folders. The files stay
// the user's: they keep their mode (a symbolic link's target's), the folders get the default
// permissions, and a reader sees the old file or the new one, never a part. Backups are
// private: mode 0600 in a 0700 folder, never overwritten.

#include "VelmoShared/Coding/VelmoJSON.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmo::AgentFile {

// Which file stands at a path and when it was last written, as far as its status tells: an
// agent that saves its file between our read and our rename changes one of these.
struct Version {
  std::uint64_t device = 0, inode = 0;
  std::int64_t size = 0, modifiedSeconds = 0, modifiedNanoseconds = 0;
  bool operator==(const Version&) const = default;
};

struct Contents {
  std::string bytes;
  // The permission bits of the file, or of a symbolic link's target.
  unsigned mode = 0600;
  Version version;
};

// What a change was based on: the version read, or nullopt when there was no file.
using Seen = std::optional<Version>;

// The file's bytes and mode; nullopt only when nothing is at the path (a dangling link
// included). Throws filesystem_error for anything else that keeps it from being read, a folder
// at the path among them.
std::optional<Contents> read(const std::filesystem::path& file);

// The file's text when it can be read whole and is UTF-8; nothing for any failure, a folder or
// a missing file included. Never throws.
std::optional<std::string> readText(const std::filesystem::path& file) noexcept;

// The version of what stands at the path (a link followed); nullopt when nothing does. Throws
// filesystem_error when it cannot be looked at.
Seen versionAt(const std::filesystem::path& file);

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

// Thrown when the file is no longer what a change was based on.
class ChangedMeanwhile : public std::filesystem::filesystem_error {
 public:
  explicit ChangedMeanwhile(const std::filesystem::path& file);
};

// As `replace`, but only while the file is still as `seen`; throws ChangedMeanwhile otherwise,
// leaving the agent's file as it is. Where the kernel can, the look and the replacement are one
// step: the new file is moved in only while none stands there, or exchanged with the old one,
// which is then looked at, and put back when an agent saved it meanwhile. `meanwhile` runs
// between the last look before and that step: for tests, a save landing there.
void replaceUnlessChanged(const std::filesystem::path& file, std::string_view bytes, unsigned mode,
                          std::string_view suffix, const Seen& seen, const std::function<void()>& meanwhile = {});

// How often a change is based on a new read of a file that was saved while it was being
// changed, before ChangedMeanwhile goes to the caller.
inline constexpr int rereadsWhenChanged = 3;

// Runs `change` (a read, then a write based on it) and, while it throws ChangedMeanwhile, runs
// it again from the read, up to `rereadsWhenChanged` times.
template <typename Change>
auto rereadingWhenChanged(Change change) {
  for (int reread = 0;; ++reread) {
    try {
      return change();
    } catch (const ChangedMeanwhile&) {
      if (reread == rereadsWhenChanged) throw;
    }
  }
}

// Deletes the file, but only while it is still as `seen`; throws ChangedMeanwhile otherwise,
// filesystem_error when it cannot be deleted. A file already gone is no error. In one step as
// well: the file is moved aside, through a hidden name of `replace`'s form with `suffix`, and
// moved back when it was saved meanwhile; `meanwhile` as for replaceUnlessChanged.
void removeUnlessChanged(const std::filesystem::path& file, const Seen& seen, std::string_view suffix,
                         const std::function<void()>& meanwhile = {});

// Deletes the hidden temporary files that a killed `replace` of `file` with this `suffix`
// leaves beside it, and nothing else: regular files of exactly that name form. Never throws.
void removeLeftovers(const std::filesystem::path& file, std::string_view suffix) noexcept;

// Deletes the hidden temporary files that a killed `backup` with this prefix and extension
// leaves in `backupDir`, and nothing else. Never throws.
void removeLeftoverBackups(const std::filesystem::path& backupDir, std::string_view prefix,
                           std::string_view extension) noexcept;

// A random UUID in its standard upper-case text form.
std::string uuidString();

}  // namespace velmo::AgentFile
