/*
 * Takes an flock on a file that it has checked to be a regular one of this user, and ties the lock
 * to one open descriptor. The constructors, tryLock and shared all end in the same private
 * constructor, which differs only in lock kind and in whether it waits. fd_ tells the state: a
 * value of 0 or more means the lock is held, -1 means this object holds nothing. write may be
 * called only on an object that holds the lock.
 */
#include "VelmoShared/Home/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace velmo {
namespace {

[[noreturn]] void raise(const char* what, const std::filesystem::path& file, int error) {
  throw std::filesystem::filesystem_error(what, file, std::error_code(error, std::generic_category()));
}

}  // namespace

FileLock::FileLock(const std::filesystem::path& file) : FileLock(file, Wait::yes) {}

FileLock::FileLock(const std::filesystem::path& file, Wait wait, Kind kind) : file_(file) {
  // There is no O_TRUNC, since the file may be locked by another at this point and its contents
  // must survive an attempt that fails.
  fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd_ < 0) raise("cannot open lock file", file, errno);
  // Another user's lock file is theirs to hold for as long as they like, and so is anything
  // that is no regular file.
  struct stat st {};
  const char* refused = nullptr;
  int reason = 0;
  if (::fstat(fd_, &st) != 0) {
    refused = "cannot open lock file";
    // errno is saved now because the close below may change it.
    reason = errno;
  } else if (!S_ISREG(st.st_mode)) {
    refused = "the lock file is not a regular file";
    reason = EINVAL;
  } else if (st.st_uid != ::geteuid()) {
    refused = "the lock file belongs to another user";
    reason = EPERM;
  }
  // The destructor does not run for a constructor that throws, so the descriptor has to be closed
  // by hand.
  if (refused) {
    ::close(fd_);
    fd_ = -1;
    raise(refused, file, reason);
  }
  const int operation = (kind == Kind::exclusive ? LOCK_EX : LOCK_SH) | (wait == Wait::yes ? 0 : LOCK_NB);
  while (::flock(fd_, operation) != 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    ::close(fd_);
    fd_ = -1;
    // Held by another: the caller learns it from the empty result.
    if (error == EWOULDBLOCK && wait == Wait::no) return;
    raise("cannot lock", file, error);
  }
}

std::optional<FileLock> FileLock::tryLock(const std::filesystem::path& file) {
  // The lock being taken elsewhere is no exception here: the constructor returns with fd_ at -1,
  // and that becomes nullopt.
  FileLock lock(file, Wait::no);
  if (lock.fd_ < 0) return std::nullopt;
  return lock;
}

FileLock FileLock::shared(const std::filesystem::path& file) { return FileLock(file, Wait::yes, Kind::shared); }

bool FileLock::held(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  int result = 0;
  // Probes by asking for an exclusive lock without waiting, which a shared holder blocks as well
  // as an exclusive one.
  while ((result = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  const bool taken = result != 0 && errno == EWOULDBLOCK;
  ::close(fd);  // and with it the lock, when this took it
  return taken;
}

// The moved-from object gives up the descriptor; otherwise its destructor would close it and
// release the lock under the new owner.
FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_), file_(std::move(other.file_)) { other.fd_ = -1; }

// Closing the descriptor releases the lock.
FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

void FileLock::write(std::string_view contents) {
  // Private however it was made before.
  if (::fchmod(fd_, 0600) != 0) raise("cannot make the lock file private", file_, errno);
  if (::ftruncate(fd_, 0) != 0) raise("cannot write the lock file", file_, errno);
  std::size_t done = 0;
  while (done < contents.size()) {
    // Each write names its own offset, so a second call to write starts at byte 0 again wherever
    // the earlier one ended.
    const ssize_t wrote = ::pwrite(fd_, contents.data() + done, contents.size() - done, static_cast<off_t>(done));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) raise("cannot write the lock file", file_, wrote < 0 ? errno : EIO);
    done += static_cast<std::size_t>(wrote);
  }
}

}  // namespace velmo
