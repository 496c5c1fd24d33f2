/*
 * Prepares the folder of start files, clears old ones out of it and writes new ones. A start calls
 * the three in that order, so the ownership check comes before any deletion or writing.
 */
#include "VelmoCore/Start/StartsFolder.h"

#include "VelmoShared/Home/PrivateFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace velmo::StartsFolder {
namespace fs = std::filesystem;

void makePrivateFolder(const fs::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    // Only a path with nothing there leads to making the folder; another error leaves unknown what
    // stands there.
    if (errno != ENOENT) throw FileError("cannot inspect " + folder.string());
    PrivateFile::makeFolder(folder);
    return;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) throw FileError(folder.string() + " is not a private folder");
  ::chmod(folder.c_str(), 0700);
}

void prune(const fs::path& folder, Date now) noexcept {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return;
  for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) return;
    const fs::path path = entries->path();
    const std::string name = path.filename().string();
    if (!name.ends_with(".command") && !name.ends_with(".prompt")) continue;
    struct stat st {};
    // A script may delete its files during the scan, so a vanished entry is skipped.
    if (::lstat(path.c_str(), &st) != 0) continue;
    const Date modified = Date(std::chrono::duration_cast<Date::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                          std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    // A file exactly 3600 s old stays; one at 3601 s goes.
    if (now - modified > leftoverAge) fs::remove(path, error);
  }
}

void writeExclusively(std::string_view bytes, const fs::path& file, unsigned mode) {
  bool created = false;
  try {
    created = PrivateFile::create(file, bytes, mode);
  } catch (const fs::filesystem_error& failure) {
    // Rethrown as FileError, so a failed write and a taken path reach the caller as one type.
    throw FileError(failure.what());
  }
  if (!created) throw FileError(file.string() + " exists already");
}

}  // namespace velmo::StartsFolder
