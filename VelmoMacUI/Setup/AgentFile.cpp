/*
 * Reads files whole, compares them, and writes them so that a failure midway leaves the old file
 * in place. Reading goes through one descriptor from the type check to the last byte, and
 * replacing goes through a temporary file that is renamed over the target. The throwing functions
 * report errors as filesystem_error, while readText and sameContents turn the same errors into an
 * empty or false result.
 */
#include "VelmoMacUI/Setup/AgentFile.h"

#include "VelmoShared/Home/PrivateFile.h"
#include "VelmoShared/Sealing/SecureRandom.h"
#include "VelmoShared/Text/Text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ctime>
#include <system_error>

namespace velmo::AgentFile {
namespace fs = std::filesystem;
namespace {

// The error is a parameter so that errno is read at the call, before building the exception can
// change it.
[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// Owns one descriptor and closes it on every way out, exceptions included. It cannot be copied,
// since two owners would close the same number twice.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// write may take fewer bytes than asked, so the loop goes on from where it stopped: if 4 of 10
// bytes are taken, the next call offers the last 6.
void writeAll(int fd, std::string_view bytes, const fs::path& path) {
  for (std::size_t written = 0; written < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write file", path, errno);
    }
    written += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::optional<Contents> read(const fs::path& file) {
  // Non-blocking, so that a pipe put at the path fails instead of hanging.
  Descriptor d(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (d.get() < 0) {
    // Only ENOENT counts as absent; a refused permission, for instance, throws, so that callers
    // don't take an unreadable file for a missing one.
    if (errno == ENOENT) return std::nullopt;
    fail("cannot read file", file, errno);
  }
  struct stat st {};
  // Asks the open descriptor, not the path, so type and mode belong to the very file whose bytes
  // are read, even if the path is replaced meanwhile.
  if (::fstat(d.get(), &st) != 0) fail("cannot read file", file, errno);
  // Opening a folder read-only succeeds, so it has to be turned away here.
  if (S_ISDIR(st.st_mode)) fail("cannot read file", file, EISDIR);
  if (!S_ISREG(st.st_mode)) fail("cannot read file", file, EINVAL);
  Contents out;
  out.mode = static_cast<unsigned>(st.st_mode) & 07777;
  std::array<char, 65536> buffer;
  for (;;) {
    const ssize_t n = ::read(d.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot read file", file, errno);
    }
    if (n == 0) break;
    out.bytes.append(buffer.data(), static_cast<std::size_t>(n));
  }
  return out;
}

std::optional<std::string> readText(const fs::path& file) noexcept {
  try {
    auto contents = read(file);
    if (!contents || !Text::isValidUTF8(contents->bytes)) return std::nullopt;
    return std::move(contents->bytes);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool sameContents(const fs::path& a, const fs::path& b) noexcept {
  try {
    const auto first = read(a);
    const auto second = read(b);
    // Two missing files are not the same: both reads must have given contents.
    return first && second && first->bytes == second->bytes;
  } catch (const std::exception&) {
    return false;
  }
}

std::string stamp(Date now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

fs::path backup(const fs::path& backupDir, std::string_view prefix, std::string_view extension, Date now,
                std::string_view bytes) {
  PrivateFile::makeFolder(backupDir);
  const std::string base = std::string(prefix) + "." + stamp(now);
  // A false result from create moves on to the next number, while an exception ends the loop. With
  // prefix "settings" and extension "json" the names tried are settings.<stamp>.json, then
  // settings.<stamp>-2.json.
  for (int number = 1;; ++number) {
    const std::string suffix = number == 1 ? "" : "-" + std::to_string(number);
    const fs::path candidate = backupDir / (base + suffix + "." + std::string(extension));
    // Linked into place whole, so a backup is never half there, and never over another.
    if (PrivateFile::create(candidate, bytes)) return candidate;
  }
}

std::string uuidString() { return SecureRandom::uuidString(true); }

void replace(const fs::path& file, std::string_view bytes, unsigned mode, std::string_view suffix) {
  // A bare file name has an empty parent path, which could be neither created nor opened, so "."
  // stands for it.
  const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  fs::create_directories(folder);
  // In the target's own folder, because rename cannot cross file systems. For "settings.json" and
  // the suffix ".tmp" the name is ".settings.<UUID>.tmp".
  const fs::path temporary = folder / ("." + file.stem().string() + "." + uuidString() + std::string(suffix));
  // Made for the owner alone, whatever the umask, and opened to its full mode only once written.
  Descriptor d(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (d.get() < 0) fail("cannot create file", temporary, errno);
  try {
    writeAll(d.get(), bytes, temporary);
    if (::fchmod(d.get(), static_cast<mode_t>(mode)) != 0) fail("cannot set mode", temporary, errno);
    // Flushed before the rename, so a crash cannot leave the final name on data that never reached
    // the disk.
    if (::fsync(d.get()) != 0) fail("cannot write file", temporary, errno);
    // Released before closing, so the destructor does not close the number again, even when this
    // close reports an error.
    if (::close(d.release()) != 0) fail("cannot write file", temporary, errno);
    if (::rename(temporary.c_str(), file.c_str()) != 0) fail("cannot write file", file, errno);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  // Flushing the folder makes the rename itself durable. Failures are ignored here because the new
  // file is already in place, and throwing would tell the caller that the old one still stands.
  const int folderFD = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFD >= 0) {
    ::fsync(folderFD);
    ::close(folderFD);
  }
}

}  // namespace velmo::AgentFile
