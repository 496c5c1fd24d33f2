#include "VelmoShared/Home/PrivateFile.h"

#include "VelmoShared/Sealing/SecureRandom.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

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
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) fail("cannot create folder", folder, errno);
}

namespace {

// A hidden temporary file beside `file`, private, holding `contents` on disk. Removed again
// when anything fails.
class FinishedTemporary {
 public:
  // A random temporary name unless one is given; a given one is tried once.
  FinishedTemporary(const fs::path& file, std::string_view contents, mode_t mode = 0600,
                    std::optional<std::string_view> name = std::nullopt)
      : target_(file), folder_(file.has_parent_path() ? file.parent_path() : fs::path(".")) {
    makeFolder(folder_);
    Descriptor d;
    for (int attempt = 0; attempt < (name ? 1 : 8) && d.fd < 0; ++attempt) {
      path_ = folder_ / (name ? std::string(*name) : temporaryName(file));
      d.fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (d.fd < 0 && errno != EEXIST) fail("cannot create file", path_, errno);
    }
    if (d.fd < 0) fail("cannot create file", path_, EEXIST);
    // The umask may have narrowed the mode; make it exactly what was asked.
    if (::fchmod(d.fd, mode) != 0) abandon("cannot set mode", errno);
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
    const int fd = d.fd;
    d.fd = -1;
    if (::close(fd) != 0) abandon("cannot write file", errno);
  }
  ~FinishedTemporary() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  FinishedTemporary(const FinishedTemporary&) = delete;
  FinishedTemporary& operator=(const FinishedTemporary&) = delete;

  void renameOverTarget() {
    if (::rename(path_.c_str(), target_.c_str()) != 0) abandon("cannot replace file", errno);
    path_.clear();
    syncFolder(folder_);
  }

  // False when the target's name is taken.
  bool linkAsTarget() {
    if (::link(path_.c_str(), target_.c_str()) != 0) {
      if (errno == EEXIST) return false;
      abandon("cannot create file", errno);
    }
    syncFolder(folder_);
    return true;
  }

 private:
  [[noreturn]] void abandon(const char* what, int error) {
    ::unlink(path_.c_str());
    path_.clear();
    fail(what, target_, error);
  }

  fs::path target_, folder_, path_;
};

}  // namespace

void write(const fs::path& file, std::string_view contents) { FinishedTemporary(file, contents).renameOverTarget(); }

void write(const fs::path& file, std::span<const std::uint8_t> contents) {
  write(file, std::string_view(reinterpret_cast<const char*>(contents.data()), contents.size()));
}

void writeThrough(const fs::path& file, std::string_view contents, std::string_view temporaryName) {
  FinishedTemporary(file, contents, 0600, temporaryName).renameOverTarget();
}

bool create(const fs::path& file, std::string_view contents, unsigned mode) {
  return FinishedTemporary(file, contents, static_cast<mode_t>(mode)).linkAsTarget();
}

void append(const fs::path& file, std::string_view contents) {
  Descriptor d;
  d.fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (d.fd < 0) {
    write(file, contents);
    return;
  }
  std::size_t written = 0;
  while (written < contents.size()) {
    const ssize_t n = ::write(d.fd, contents.data() + written, contents.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write file", file, errno);
    }
    written += static_cast<std::size_t>(n);
  }
  const int fd = std::exchange(d.fd, -1);
  if (::close(fd) != 0) fail("cannot write file", file, errno);
}

namespace {

// Files are read by the hub's loop and by threads beside it.
struct IgnoredFiles {
  std::mutex mutex;
  std::function<void(std::string_view)> reporter;
  std::map<fs::path, std::string> reported;  // ignored, and why, and not trusted since
};

IgnoredFiles& ignoredFiles() {
  static IgnoredFiles files;
  return files;
}

// Whether the file may be read: reports it, once, when it may not.
bool trusted(const fs::path& file, const struct stat& st) {
  const auto why = untrusted(st.st_uid, st.st_mode);
  IgnoredFiles& files = ignoredFiles();
  const std::lock_guard lock(files.mutex);
  if (!why) {
    if (!files.reported.empty()) files.reported.erase(file);
    return true;
  }
  auto [entry, added] = files.reported.try_emplace(file, *why);
  if (!added && entry->second == *why) return false;
  entry->second = *why;
  if (files.reporter) files.reporter("ignoring " + file.string() + ": " + *why);
  return false;
}

}  // namespace

std::optional<std::string> untrusted(unsigned owner, unsigned mode) {
  if (owner != ::geteuid()) return "it belongs to another user";
  if ((mode & (S_IWGRP | S_IWOTH)) != 0) return "it is writable by group or others";
  return std::nullopt;
}

std::optional<std::string> untrustedPath(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return untrusted(st.st_uid, st.st_mode);
}

// Like ssh's StrictModes: whoever else can write the folder can put their own files there.
std::optional<std::string> untrustedFolder(const fs::path& folder) {
  try {
    makeFolder(folder);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return untrustedPath(folder);
}

void reportIgnoredFiles(std::function<void(std::string_view message)> reporter) {
  IgnoredFiles& files = ignoredFiles();
  const std::lock_guard lock(files.mutex);
  files.reporter = std::move(reporter);
}

std::optional<std::string> read(const fs::path& file, std::size_t maxBytes) {
  Descriptor d;
  d.fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (d.fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    fail("cannot read file", file, errno);
  }
  struct stat st {};
  if (::fstat(d.fd, &st) != 0) fail("cannot read file", file, errno);
  if (!S_ISREG(st.st_mode)) fail("not a regular file", file, EINVAL);
  if (!trusted(file, st)) return std::nullopt;
  std::string out;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(d.fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot read file", file, errno);
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > maxBytes) fail("file too large", file, EFBIG);
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace velmo::PrivateFile
