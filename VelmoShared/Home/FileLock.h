#pragma once
// An exclusive advisory lock (flock) on a file, held while the object lives. Programs that
// read, change and write one shared file hold it, so no change is lost between them; the hub
// holds one for its whole life, so that a second hub keeps off its home folder.
//
// flock rather than fcntl: an flock lock belongs to the open file, so it lasts exactly as long
// as this object's descriptor, whatever else the process opens and closes. An fcntl lock
// belongs to the process and goes as soon as any descriptor of the file is closed, by anyone
// in the process. The descriptor is close-on-exec, so a program started from here never keeps
// the lock after its parent is gone.

#include <filesystem>
#include <optional>
#include <string_view>

namespace velmo {

class FileLock {
 public:
  // Opens the lock file, creating it with mode 0600 (the folder must exist) and never through
  // a symbolic link, and waits for the lock. Throws filesystem_error with the failing call's
  // error number, and at once for a lock file of another user (EPERM) or one that is no regular
  // file (EINVAL).
  explicit FileLock(const std::filesystem::path& file);
  // As the constructor, but takes the lock only when nobody holds it: nullopt when another
  // open file of it holds the lock.
  static std::optional<FileLock> tryLock(const std::filesystem::path& file);
  // As the constructor, but a shared lock: any number may hold one at once, and an exclusive
  // one waits for all of them.
  static FileLock shared(const std::filesystem::path& file);
  // Whether some open file holds a lock on the file now; false when there is no such file.
  // Makes no file and holds nothing.
  static bool held(const std::filesystem::path& file);
  ~FileLock();
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Replaces what the lock file holds. In place, since the lock is on this very file: one
  // renamed over it would be a new file that nobody holds. Throws filesystem_error.
  void write(std::string_view contents);

 private:
  enum class Wait { yes, no };
  enum class Kind { exclusive, shared };
  FileLock(const std::filesystem::path& file, Wait wait, Kind kind = Kind::exclusive);

  int fd_ = -1;
  std::filesystem::path file_;
};

}  // namespace velmo
