/*
 * Writes a file's new content under a temporary name and then moves it into place in one step. A
 * Temporary goes through a fixed order: the constructor creates the file, write() or copy() fills
 * it, finish() sets the mode, syncs and closes, and one of the placing methods gives it its real
 * name. path_ records whether a temporary file still has to be removed, and the failure paths, the
 * placing methods and the destructor all go by it.
 */
#include "Platform/System/WholeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>

namespace velmo::WholeFile {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// So that the rename or link itself survives a crash too; a folder that will not sync costs
// only that.
void syncFolder(const fs::path& folder) {
  const FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

}  // namespace

Temporary::Temporary(const fs::path& file, const Rules& rules)
    : target_(file), folder_(file.has_parent_path() ? file.parent_path() : fs::path(".")), mode_(rules.mode) {
  if (rules.folder) rules.folder(folder_);
  // At least one name is tried, even when attempts is 0 or less.
  for (int attempt = 0; attempt < std::max(rules.attempts, 1) && !file_; ++attempt) {
    path_ = folder_ / rules.temporaryName();
    // The owner's alone while it is written, whatever mode it is to have.
    file_.reset(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    // A taken name leads to the next attempt; any other error is reported at once.
    if (const int error = errno; !file_ && error != EEXIST) fail("cannot create file", std::exchange(path_, {}), error);
  }
  if (!file_) fail("cannot create file", std::exchange(path_, {}), EEXIST);
}

Temporary::~Temporary() {
  // An empty path_ means the file was placed or already removed, so a name that may belong to
  // something else by now is left alone.
  if (!path_.empty()) ::unlink(path_.c_str());
}

Temporary& Temporary::write(std::string_view bytes) {
  // The system may accept fewer bytes than offered: if it takes 4 of 10, the next round offers the
  // remaining 6.
  for (std::size_t written = 0; written < bytes.size();) {
    const ssize_t n = ::write(file_.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      abandon("cannot write file", errno);
    }
    written += static_cast<std::size_t>(n);
  }
  return *this;
}

Temporary& Temporary::copy(const fs::path& source) {
  // Not blocking, so that a FIFO in the source's place is refused instead of waited on.
  const FileDescriptor from(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  // The open descriptor is examined, not the path, so the file checked is the one read even if the
  // name changes meanwhile.
  if (!from || ::fstat(from.get(), &st) != 0) abandonFor(source, "cannot read file", errno);
  if (!S_ISREG(st.st_mode)) abandonFor(source, "not a regular file", EINVAL);
  constexpr std::size_t slice = 1'048'576;
  const auto buffer = std::make_unique<char[]>(slice);
  for (;;) {
    const ssize_t n = ::read(from.get(), buffer.get(), slice);
    if (n < 0) {
      if (errno == EINTR) continue;
      abandonFor(source, "cannot read file", errno);
    }
    if (n == 0) break;
    write(std::string_view(buffer.get(), static_cast<std::size_t>(n)));
  }
  return *this;
}

Temporary& Temporary::finish() {
  // Exactly the mode asked for, which the umask would have narrowed.
  if (::fchmod(file_.get(), static_cast<mode_t>(mode_)) != 0) abandon("cannot set mode", errno);
  // The bytes must be on disk before the file gets its real name, or a crash could leave that name
  // on incomplete content.
  if (::fsync(file_.get()) != 0) abandon("cannot sync file", errno);
  // Some file systems report a failed write as late as close, so its result counts as a write
  // error.
  if (::close(file_.release()) != 0) abandon("cannot write file", errno);
  return *this;
}

void Temporary::renameOverTarget() {
  if (::rename(path_.c_str(), target_.c_str()) != 0) abandon("cannot replace file", errno);
  placed();
}

bool Temporary::linkAsTarget() {
  // link refuses a name that exists, so test and creation are one step. On false path_ stays set,
  // and the destructor removes the temporary file.
  if (::link(path_.c_str(), target_.c_str()) != 0) {
    if (errno == EEXIST) return false;
    abandon("cannot create file", errno);
  }
  // The name linked stays; the temporary one goes.
  ::unlink(path_.c_str());
  placed();
  return true;
}

void Temporary::placeWith(const std::function<void(const fs::path& temporary)>& place) {
  try {
    // After a normal return path_ is forgotten without an unlink, so place has to use up the
    // temporary name itself.
    place(path_);
  } catch (...) {
    ::unlink(std::exchange(path_, {}).c_str());
    throw;
  }
  placed();
}

void Temporary::placed() {
  path_.clear();
  syncFolder(folder_);
}

void Temporary::abandonFor(const fs::path& reported, const char* what, int error) {
  // The error number came in by value, so closing and unlinking may change errno without spoiling
  // the report.
  file_.reset();
  ::unlink(std::exchange(path_, {}).c_str());
  fail(what, reported, error);
}

void write(const fs::path& file, std::string_view bytes, const Rules& rules) {
  Temporary(file, rules).write(bytes).finish().renameOverTarget();
}

}  // namespace velmo::WholeFile
