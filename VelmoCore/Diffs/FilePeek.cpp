#include "VelmoCore/Diffs/FilePeek.h"

#include "Platform/System/FileDescriptor.h"
#include "VelmoCore/Risk/RiskClassifier.h"
#include "VelmoShared/Text/Text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace velmo::FilePeek {
namespace {

// How far up a folder is followed, and how many entries of the secret folder are compared,
// before the answer is "cannot tell".
constexpr int maxDepth = 2048;
constexpr std::size_t maxEntries = 20000;

bool same(const struct stat& a, const struct stat& b) noexcept { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether the opened folder is the secret one or lies anywhere below it: its parents are walked
// up by "..", so no name, link or bind of a name can hide where it really is.
bool isWithin(int folder, const std::filesystem::path& secret) {
  struct stat secretInfo {};
  if (::stat(secret.c_str(), &secretInfo) != 0) return true;  // cannot tell
  FileDescriptor at(::openat(folder, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat info {};
  if (at.get() < 0 || ::fstat(at.get(), &info) != 0) return true;
  for (int depth = 0; depth < maxDepth; ++depth) {
    if (same(info, secretInfo)) return true;
    FileDescriptor parent(::openat(at.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat parentInfo {};
    if (parent.get() < 0 || ::fstat(parent.get(), &parentInfo) != 0) return true;
    if (same(parentInfo, info)) return false;  // the root
    at = std::move(parent);
    info = parentInfo;
  }
  return true;
}

// Whether the file is one of the secret folder's own under another name: a hard link to the
// token, say, made anywhere else on its file system.
bool isLinkedInto(const struct stat& file, const std::filesystem::path& secret) {
  namespace fs = std::filesystem;
  if (file.st_nlink <= 1) return false;
  std::error_code error;
  fs::recursive_directory_iterator it(secret, error), end;
  std::size_t seen = 0;
  for (; !error && it != end; it.increment(error)) {
    if (++seen > maxEntries) return true;
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) == 0 && S_ISREG(info.st_mode) && same(info, file)) return true;
  }
  return static_cast<bool>(error);  // a folder that could not be read may hold it
}

}  // namespace

std::optional<std::string> text(const std::string& path) { return peek(path, RiskClassifier::isSecretPath); }

std::optional<std::string> text(const std::string& path, const std::filesystem::path& hubHome) {
  return peek(path, RiskClassifier::isSecretPath, hubHome);
}

std::optional<std::string> peek(const std::string& path, SecretTest isSecret,
                                const std::optional<std::filesystem::path>& secretFolder) {
  if (!path.starts_with('/')) return std::nullopt;
  // A NUL would end the name the system opens early, past what the secret test saw.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  if (isSecret && isSecret(path)) return std::nullopt;

  // The folder is opened first and the file within it, so the folder compared with the secret
  // one is the folder read from, however its name was spelt or linked.
  const std::size_t slash = path.rfind('/');
  const std::string name = path.substr(slash + 1);
  const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  if (name.empty()) return std::nullopt;
  const FileDescriptor folder(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return std::nullopt;
  if (secretFolder && isWithin(folder.get(), *secretFolder)) return std::nullopt;

  // Checked on the opened descriptor, so nothing can be swapped in between. Opening a FIFO
  // without O_NONBLOCK would wait for a writer.
  const FileDescriptor file(
      ::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (info.st_size < 0 || static_cast<std::size_t>(info.st_size) > maxBytes) return std::nullopt;
  if (secretFolder && isLinkedInto(info, *secretFolder)) return std::nullopt;

  // At most one byte past the size is read, however fast the file grows meanwhile.
  std::string bytes(static_cast<std::size_t>(info.st_size) + 1, '\0');
  std::size_t total = 0;
  while (total < bytes.size()) {
    const ssize_t n = ::read(file.get(), bytes.data() + total, bytes.size() - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
  }
  // A file that changed while it was read, or a pseudo-file whose size says nothing of its
  // contents (/proc/self/environ holds this process's environment), is not shown.
  if (total != static_cast<std::size_t>(info.st_size)) return std::nullopt;
  bytes.resize(total);
  if (!Text::isValidUTF8(bytes)) return std::nullopt;
  return bytes;
}

}  // namespace velmo::FilePeek
