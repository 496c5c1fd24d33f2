#pragma once
// A file descriptor closed with its owner, moved but never copied. Closing one that was only
// read from loses nothing, so the destructor ignores close()'s result; a writer that must know
// whether its bytes reached the file takes release() and closes it itself.

#include <unistd.h>

#include <utility>

namespace velmo {

class FileDescriptor {
 public:
  FileDescriptor() noexcept = default;
  // Takes `fd` over; a negative one (a failed open) owns nothing.
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { reset(); }

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }

  // Gives the descriptor up without closing it.
  int release() noexcept { return std::exchange(fd_, -1); }
  // Closes the one held, if any, and takes `fd`.
  void reset(int fd = -1) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace velmo
