/*
 * Writes files so that they appear complete or not at all, and reads them back only when nobody
 * else could have tampered with them. The writing functions build a set of rules and hand it to
 * WholeFile, which works on a temporary file and then renames or links it into place; append alone
 * writes into an existing file directly. Reading opens first and then checks the open descriptor,
 * so that the file judged is the file read. Owner and mode checks feed a shared, mutex-guarded
 * record of ignored files, which keeps the same complaint from being repeated.
 */
#include "VelmoShared/Home/PrivateFile.h"

#include "Platform/System/FileDescriptor.h"
#include "Platform/System/WholeFile.h"
#include "VelmoShared/Crypto/SecureRandom.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <map>
#include <memory>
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

constexpr std::size_t randomDigits = 12;
constexpr std::string_view temporarySuffix = ".tmp";

// ".<name>.<12 hexadecimal digits>.tmp"
std::string temporaryName(const fs::path& file) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string name = "." + file.filename().string() + ".";
  // A bound of 16 gives one hexadecimal digit per draw.
  for (std::size_t i = 0; i < randomDigits; ++i) name.push_back(digits[SecureRandom::uniform(16)]);
  return name + std::string(temporarySuffix);
}

}  // namespace

// Undoes temporaryName: ".relay.json.0123456789ab.tmp" loses its first dot and its suffix, the
// last twelve characters must be lowercase hexadecimal digits with a dot before them, and
// "relay.json" is left. A name that writeThrough was given is recognised only if it has this same
// form.
std::optional<std::string> temporaryTarget(std::string_view name) {
  if (!name.starts_with('.') || !name.ends_with(temporarySuffix)) return std::nullopt;
  name.remove_prefix(1);
  name.remove_suffix(temporarySuffix.size());
  if (name.size() < randomDigits + 2 || name[name.size() - randomDigits - 1] != '.') return std::nullopt;
  for (const char c : name.substr(name.size() - randomDigits)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return std::string(name.substr(0, name.size() - randomDigits - 1));
}

void makeFolder(const fs::path& folder) {
  if (folder.empty()) return;
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) fail("not a folder", folder, ENOTDIR);
    return;
  }
  const fs::path parent = folder.parent_path();
  // Parents are made first, from the top down. The comparison with the folder itself ends the
  // recursion at "/", which is its own parent.
  if (!parent.empty() && parent != folder) makeFolder(parent);
  // EEXIST is accepted because another process may make the folder after the stat above. It also
  // comes up for "a/b/", whose parent "a/b" the recursion has just made.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) fail("cannot create folder", folder, errno);
}

namespace {

// Files of the home folder: the folder made private when missing, a random temporary name
// unless one is given (a given one is tried once), the file private unless another mode is
// asked for.
WholeFile::Rules rules(const fs::path& file, unsigned mode = 0600,
                       std::optional<std::string_view> name = std::nullopt) {
  // The closures own copies of the path and the name, so they do not depend on the caller's
  // string_view staying alive. Without a given name, each call draws a new random one, so a
  // further attempt can avoid a name already taken.
  return {.mode = mode,
          .folder = [](const fs::path& folder) { makeFolder(folder); },
          .temporaryName = [file, name = name ? std::optional<std::string>(*name)
                                              : std::nullopt] { return name ? *name : temporaryName(file); },
          .attempts = name ? 1 : 8};
}

}  // namespace

void write(const fs::path& file, std::string_view contents) { WholeFile::write(file, contents, rules(file)); }

void write(const fs::path& file, std::span<const std::uint8_t> contents) {
  write(file, std::string_view(reinterpret_cast<const char*>(contents.data()), contents.size()));
}

void writeThrough(const fs::path& file, std::string_view contents, std::string_view temporaryName, unsigned mode) {
  WholeFile::write(file, contents, rules(file, mode, temporaryName));
}

void copyThrough(const fs::path& source, const fs::path& file, std::string_view temporaryName, unsigned mode) {
  // The order matters: the copy must be finished before the rename gives it the target's name, or
  // a reader could meet an incomplete file.
  WholeFile::Temporary(file, rules(file, mode, temporaryName)).copy(source).finish().renameOverTarget();
}

// Wraps the WholeFile type so that the header needs only a forward declaration. For the same
// reason the destructor of Writer is defined below, where this type is complete.
struct Writer::Temporary {
  Temporary(const fs::path& file, unsigned mode) : file(file, rules(file, mode)) {}
  WholeFile::Temporary file;
};

Writer::Writer(const fs::path& file, unsigned mode) : temporary_(std::make_unique<Temporary>(file, mode)) {}

Writer::~Writer() = default;

void Writer::write(std::span<const std::uint8_t> piece) {
  if (!temporary_) throw fs::filesystem_error("already committed", std::make_error_code(std::errc::bad_file_descriptor));
  temporary_->file.write(std::string_view(reinterpret_cast<const char*>(piece.data()), piece.size()));
}

void Writer::commit() {
  if (!temporary_) throw fs::filesystem_error("already committed", std::make_error_code(std::errc::bad_file_descriptor));
  // Ownership moves to a local before the risky steps, so the temporary file object is destroyed
  // on return and on a throw alike. The writer is spent either way: a later write or commit throws
  // "already committed", even when this commit failed.
  const std::unique_ptr<Temporary> done = std::move(temporary_);
  done->file.finish().renameOverTarget();
}

bool create(const fs::path& file, std::string_view contents, unsigned mode) {
  return WholeFile::Temporary(file, rules(file, mode)).write(contents).finish().linkAsTarget();
}

void append(const fs::path& file, std::string_view contents) {
  // Without O_NONBLOCK a FIFO would hold the open until somebody reads it.
  FileDescriptor d(::open(file.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!d) {
    // Kept because lstat may overwrite errno before it is compared.
    const int error = errno;
    struct stat st {};
    // A link is replaced as write() replaces it, never written through.
    if (error != ENOENT && ::lstat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
      fail("not a regular file", file, EINVAL);
    }
    write(file, contents);
    return;
  }
  struct stat st {};
  if (::fstat(d.get(), &st) != 0) fail("cannot write file", file, errno);
  // Checked on the open descriptor, so nothing can be swapped in between the check and the
  // writing.
  if (!S_ISREG(st.st_mode)) fail("not a regular file", file, EINVAL);
  std::size_t written = 0;
  while (written < contents.size()) {
    // O_APPEND puts every write at the current end of the file, so the rest after a short write
    // follows whatever others appended meanwhile.
    const ssize_t n = ::write(d.get(), contents.data() + written, contents.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write file", file, errno);
    }
    written += static_cast<std::size_t>(n);
  }
  // Released and closed by hand so that an error reported only at close still reaches the caller.
  const int fd = d.release();
  if (::close(fd) != 0) fail("cannot write file", file, errno);
}

namespace {

// Files are read by the hub's loop and by threads beside it.
struct IgnoredFiles {
  // Guards both fields below.
  std::mutex mutex;
  std::function<void(std::string_view)> reporter;
  std::map<fs::path, std::string> reported;  // ignored, and why, and not trusted since
};

IgnoredFiles& ignoredFiles() {
  // Made on first use; the language makes that initialisation safe between threads.
  static IgnoredFiles files;
  return files;
}

}  // namespace

// Decides and keeps the record in one step: a trusted file is forgotten, so a later fault is
// reported anew, and an untrusted one is reported only when its reason is new or has changed.
bool trusted(const fs::path& file, unsigned owner, unsigned mode) {
  const auto why = untrusted(owner, mode);
  IgnoredFiles& files = ignoredFiles();
  const std::lock_guard lock(files.mutex);
  if (!why) {
    if (!files.reported.empty()) files.reported.erase(file);
    return true;
  }
  auto [entry, added] = files.reported.try_emplace(file, *why);
  if (!added && entry->second == *why) return false;
  entry->second = *why;
  // Runs with the mutex held, and std::mutex is not recursive, so the reporter must not call read,
  // readSecret, trusted or reportIgnoredFiles. A reason recorded while no reporter is set is not
  // repeated to one set later.
  if (files.reporter) files.reporter("ignoring " + file.string() + ": " + *why);
  return false;
}

std::optional<std::string> untrusted(unsigned owner, unsigned mode) {
  if (owner != ::geteuid()) return "it belongs to another user";
  // Only write bits count: 0644 passes, 0664 does not. Being readable by others is handled by
  // readSecret.
  if ((mode & (S_IWGRP | S_IWOTH)) != 0) return "it is writable by group or others";
  return std::nullopt;
}

// Like ssh's StrictModes: whoever else can write the folder, or swap it or a folder above it,
// can put their own files there.
std::optional<std::string> untrustedFolder(const fs::path& folder) {
  try {
    makeFolder(folder);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return untrustedPath(folder);
}

namespace {

// What a folder above something private must not be: nullptr when it is fine.
const char* parentFault(unsigned owner, unsigned mode) {
  if (owner != ::geteuid() && owner != 0) return "belongs to another user";
  // Mode 1777 passes because of its sticky bit, while 0777 is refused.
  if ((mode & S_IWOTH) != 0 && (mode & S_ISVTX) == 0) return "is writable by others";
  return nullptr;
}

std::string cannotExamine(const fs::path& path, int error) {
  if (error == ENOENT || error == ENOTDIR) return "it does not exist";
  return path.string() + " cannot be examined: " + std::error_code(error, std::generic_category()).message();
}

}  // namespace

std::optional<std::string> untrustedParent(unsigned owner, unsigned mode) {
  if (const char* fault = parentFault(owner, mode)) return std::string("it ") + fault;
  return std::nullopt;
}

std::optional<std::string> untrustedPath(const fs::path& path) {
  std::error_code error;
  const fs::path absolute = path.is_absolute() ? path : fs::current_path(error) / path;
  if (error) return "the working folder cannot be examined: " + error.message();
  // Walked as the system resolves a path, so every folder and link that decides what the
  // path names is looked at: `at` is always a real folder, never a link.
  const fs::path steps = absolute.relative_path();
  // The names still to be walked. A link's target is put at the front, so it is resolved before
  // whatever followed the link.
  std::deque<fs::path> rest(steps.begin(), steps.end());
  fs::path at = "/";
  int links = 0;
  struct stat st {};
  while (!rest.empty()) {
    const fs::path name = std::move(rest.front());
    rest.pop_front();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      // Going up by text is right only because `at` never contains a link; at "/" it stays there.
      at = at.parent_path();
      continue;
    }
    // The folder is judged before the name inside it is looked up, since whoever controls the
    // folder decides what that name means.
    if (::lstat(at.c_str(), &st) != 0) return cannotExamine(at, errno);
    if (const char* fault = parentFault(st.st_uid, st.st_mode)) {
      return "the folder " + at.string() + " above it " + fault;
    }
    const fs::path next = at / name;
    if (::lstat(next.c_str(), &st) != 0) return cannotExamine(next, errno);
    if (!S_ISLNK(st.st_mode)) {
      at = next;
      continue;
    }
    if (st.st_uid != ::geteuid() && st.st_uid != 0) {
      return "the link " + next.string() + " on the way belongs to another user";
    }
    // Ends the walk for links that form a circle: a link to itself would put its own name back for
    // ever.
    if (++links > 40) return "there are too many links on the way";
    const fs::path target = fs::read_symlink(next, error);
    if (error) return cannotExamine(next, error.value());
    // A relative target counts from the folder that holds the link. For /a/l/f with l pointing to
    // ../b, `at` is /a and the rest becomes "..", "b", "f", which leads to /b/f.
    if (target.is_absolute()) at = "/";
    const fs::path more = target.relative_path();
    rest.insert(rest.begin(), more.begin(), more.end());
  }
  if (::lstat(at.c_str(), &st) != 0) return cannotExamine(at, errno);
  // The end of the path meets the stricter rule: group write is refused here, and root's ownership
  // no longer passes unless this process runs as root.
  return untrusted(st.st_uid, st.st_mode);
}

void reportIgnoredFiles(std::function<void(std::string_view message)> reporter) {
  IgnoredFiles& files = ignoredFiles();
  const std::lock_guard lock(files.mutex);
  // Takes the place of any earlier reporter; an empty function silences the reports while the
  // record is still kept.
  files.reporter = std::move(reporter);
}

namespace {

std::optional<std::string> readFile(const fs::path& file, std::size_t maxBytes, bool* wasReadableByOthers) {
  // O_NONBLOCK keeps a FIFO from holding up the open until a writer comes; the type check below
  // then refuses it.
  const FileDescriptor d(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!d) {
    if (errno == ENOENT) return std::nullopt;
    fail("cannot read file", file, errno);
  }
  struct stat st {};
  if (::fstat(d.get(), &st) != 0) fail("cannot read file", file, errno);
  if (!S_ISREG(st.st_mode)) fail("not a regular file", file, EINVAL);
  if (!trusted(file, st.st_uid, st.st_mode)) return std::nullopt;
  // Comes after the trust check, so the file is known to be this user's and its mode may be
  // changed. The flag is set from the mode found before the change.
  if (wasReadableByOthers) {
    *wasReadableByOthers = (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
    if (*wasReadableByOthers && ::fchmod(d.get(), 0600) != 0) fail("cannot make the file private", file, errno);
  }
  // Refused before a byte is read; the loop below stops one that grows while it is read.
  if (st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) > maxBytes) fail("file too large", file, EFBIG);
  std::string out;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(d.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot read file", file, errno);
    }
    if (n == 0) break;
    // Tested before appending, so the result never exceeds the limit: with maxBytes 100 and 90
    // bytes held, a read of 20 throws.
    if (out.size() + static_cast<std::size_t>(n) > maxBytes) fail("file too large", file, EFBIG);
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace

std::optional<std::string> read(const fs::path& file, std::size_t maxBytes) {
  return readFile(file, maxBytes, nullptr);
}

std::optional<std::string> readSecret(const fs::path& file, std::size_t maxBytes, bool& wasReadableByOthers) {
  // Cleared first, so the caller gets a definite answer even when the file is missing, ignored or
  // fails to open.
  wasReadableByOthers = false;
  return readFile(file, maxBytes, &wasReadableByOthers);
}

}  // namespace velmo::PrivateFile
