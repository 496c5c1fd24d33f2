#pragma once
// An exclusive advisory lock (flock) on a file, held while the object lives. Programs that
// read, change and write one shared file hold it, so no change is lost between them.

#include <filesystem>

namespace velmo {

class FileLock {
 public:
  // Opens the lock file, creating it with mode 0600 (the folder must exist), and waits for
  // the lock. Throws filesystem_error with the failing call's error number.
  explicit FileLock(const std::filesystem::path& file);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace velmo
