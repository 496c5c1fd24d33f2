/*
 * Takes the lock in the constructor, waiting until it is free, and gives it up in the destructor.
 */
#include "VelmoCore/Pairing/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace velmo {

FileLock::FileLock(const std::filesystem::path& file) {
  fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    throw std::filesystem::filesystem_error("cannot open lock file", file, std::error_code(errno, std::generic_category()));
  }
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    // Saved before close can change errno. The destructor does not run when a constructor throws,
    // so the descriptor is closed here.
    const int error = errno;
    ::close(fd_);
    throw std::filesystem::filesystem_error("cannot lock", file, std::error_code(error, std::generic_category()));
  }
}

// Closing the descriptor releases the lock.
FileLock::~FileLock() { ::close(fd_); }

}  // namespace velmo
