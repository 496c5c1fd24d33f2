/*
 * Replaces files with owner-only ones and reads files whole. write fills a new file next to the
 * target, syncs it and renames it over the target, so a reader meets the old contents or the new,
 * not a part. Failures are thrown as filesystem_error with the error number; only a missing file
 * is nullopt from read.
 */
#include "VelmoShared/PrivateFile.h"

#include "VelmoShared/SecureRandom.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace velmo::PrivateFile {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

std::string temporaryName(const fs::path& file) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string name = "." + file.filename().string() + ".";
  for (int i = 0; i < 12; ++i) name.push_back(digits[SecureRandom::uniform(16)]);
  return name + ".tmp";
}

// Syncing the folder makes the rename itself last through a crash. Failures are ignored, as the
// new contents are already in place.
void syncFolder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

void makeFolder(const fs::path& folder) {
  if (folder.empty()) return;
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) fail("not a folder", folder, ENOTDIR);
    return;
  }
  const fs::path parent = folder.parent_path();
  if (!parent.empty() && parent != folder) makeFolder(parent);
  // Another process may make the folder between stat and mkdir, so EEXIST is no failure.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) fail("cannot create folder", folder, errno);
}

void write(const fs::path& file, std::string_view contents) {
  const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  makeFolder(folder);
  fs::path temporary;
  Descriptor d;
  for (int attempt = 0; attempt < 8 && d.fd < 0; ++attempt) {
    temporary = folder / temporaryName(file);
    // O_EXCL refuses a name already taken, and only then is another one tried, up to 8 in all.
    d.fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (d.fd < 0 && errno != EEXIST) fail("cannot create file", temporary, errno);
  }
  if (d.fd < 0) fail("cannot create file", temporary, EEXIST);
  // The error number comes in as an argument, so errno is read before unlink can change it.
  const auto abandon = [&](const char* what, int error) {
    ::unlink(temporary.c_str());
    fail(what, file, error);
  };
  // The umask may have narrowed the mode; make it exactly owner read and write.
  if (::fchmod(d.fd, 0600) != 0) abandon("cannot set mode", errno);
  std::size_t written = 0;
  while (written < contents.size()) {
    const ssize_t n = ::write(d.fd, contents.data() + written, contents.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      abandon("cannot write file", errno);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(d.fd) != 0) abandon("cannot sync file", errno);
  if (::close(d.fd) != 0) {
    // The descriptor is given up even when close fails, so the destructor does not close a number
    // that may be in use again.
    d.fd = -1;
    abandon("cannot write file", errno);
  }
  d.fd = -1;
  if (::rename(temporary.c_str(), file.c_str()) != 0) abandon("cannot replace file", errno);
  syncFolder(folder);
}

std::optional<std::string> read(const fs::path& file, std::size_t maxBytes) {
  Descriptor d;
  // O_NOFOLLOW makes a symbolic link at this path an error, and O_NONBLOCK keeps open from waiting
  // on a pipe without a writer, which the type check below then refuses.
  d.fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (d.fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    fail("cannot read file", file, errno);
  }
  struct stat st {};
  if (::fstat(d.fd, &st) != 0) fail("cannot read file", file, errno);
  if (!S_ISREG(st.st_mode)) fail("not a regular file", file, EINVAL);
  std::string out;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(d.fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot read file", file, errno);
    }
    if (n == 0) break;
    // Tested before the append: with a limit of 100000, reads of 65536 and 34464 bytes pass and
    // one byte more throws.
    if (out.size() + static_cast<std::size_t>(n) > maxBytes) fail("file too large", file, EFBIG);
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace velmo::PrivateFile
