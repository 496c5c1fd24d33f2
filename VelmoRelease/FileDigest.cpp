/*
 * Hashes one regular file through a single descriptor, slice by slice, and gives the digest as
 * hexadecimal text. Failures leave through fail, which takes its error code from errno, so errno
 * must still be that of the failed step.
 */
#include "VelmoRelease/FileDigest.h"

#include "Platform/System/FileDescriptor.h"
#include "VelmoShared/Coding/Hex.h"
#include "VelmoShared/Crypto/Crypto.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

namespace velmo::FileDigest {
namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& file) {
  throw std::filesystem::filesystem_error(what, file, std::error_code(errno, std::generic_category()));
}

}  // namespace

std::string sha256(const std::filesystem::path& file) {
  // Not blocking, so that a FIFO in the file's place is refused instead of waited on.
  const FileDescriptor opened(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  const int fd = opened.get();
  if (fd < 0) fail("cannot open file", file);
  struct stat st {};
  // Asks the open descriptor, not the path, so the kind checked is that of the file being read.
  if (::fstat(fd, &st) != 0) fail("cannot read file", file);
  if (!S_ISREG(st.st_mode)) {
    // No system call failed here, so errno is set by hand for fail to report.
    errno = EINVAL;
    fail("not a regular file", file);
  }
  const auto buffer = std::make_unique<std::uint8_t[]>(readBytes);
  Crypto::SHA256 hash;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.get(), readBytes);
    if (n < 0) {
      // A signal came before any byte was read; nothing is lost by reading again.
      if (errno == EINTR) continue;
      fail("cannot read file", file);
    }
    if (n == 0) break;
    // A read may return less than a full slice, so only n bytes count.
    hash.update(std::span<const std::uint8_t>(buffer.get(), static_cast<std::size_t>(n)));
  }
  return Hex::lower(hash.finish());
}

}  // namespace velmo::FileDigest
