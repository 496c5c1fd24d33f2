#include "VelmoCore/Diffs/FilePeek.h"

#include "VelmoCore/Risk/RiskClassifier.h"
#include "VelmoShared/Text/Text.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmo::FilePeek {
namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) noexcept : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

// Whether the opened folder is the secret one: the same file, whatever names lead to either.
bool isFolder(int folder, const std::filesystem::path& secret) {
  struct stat opened {}, other {};
  if (::fstat(folder, &opened) != 0 || ::stat(secret.c_str(), &other) != 0) return true;  // cannot tell
  return opened.st_dev == other.st_dev && opened.st_ino == other.st_ino;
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
  const Descriptor folder(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return std::nullopt;
  if (secretFolder && isFolder(folder.get(), *secretFolder)) return std::nullopt;

  // Checked on the opened descriptor, so nothing can be swapped in between. Opening a FIFO
  // without O_NONBLOCK would wait for a writer.
  const Descriptor file(::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (info.st_size < 0 || static_cast<std::size_t>(info.st_size) > maxBytes) return std::nullopt;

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
