#include "VelmoMacUI/AgentHooks/AgentFile.h"

#include "Platform/System/FileDescriptor.h"
#include "Platform/System/FolderExchange.h"
#include "Platform/System/WholeFile.h"
#include "VelmoShared/Crypto/SecureRandom.h"
#include "VelmoShared/Home/PrivateFile.h"
#include "VelmoShared/Text/Text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <system_error>

namespace velmo::AgentFile {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

Version versionOf(const struct stat& st) {
  return {.device = static_cast<std::uint64_t>(st.st_dev),
          .inode = static_cast<std::uint64_t>(st.st_ino),
          .size = static_cast<std::int64_t>(st.st_size),
          .modifiedSeconds = static_cast<std::int64_t>(st.st_mtim.tv_sec),
          .modifiedNanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

void expectUnchanged(const fs::path& file, const Seen& seen) {
  if (versionAt(file) != seen) throw ChangedMeanwhile(file);
}

bool isUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
bool isDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The standard text form of a UUID in upper case, as uuidString makes it.
bool isUUID(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? text[i] != '-' : !isUpperHex(text[i])) return false;
  }
  return true;
}

// <prefix>.<yyyyMMdd-HHmmss>[-<n>].<extension>, as `backup` names its copies.
bool isBackupName(std::string_view name, std::string_view prefix, std::string_view extension) {
  const std::string head = std::string(prefix) + ".", tail = "." + std::string(extension);
  if (!name.starts_with(head) || !name.ends_with(tail) || name.size() < head.size() + tail.size()) return false;
  std::string_view stamp = name.substr(head.size(), name.size() - head.size() - tail.size());
  if (stamp.size() < 15 || !isDigits(stamp.substr(0, 8)) || stamp[8] != '-' || !isDigits(stamp.substr(9, 6))) {
    return false;
  }
  stamp.remove_prefix(15);
  return stamp.empty() || (stamp[0] == '-' && isDigits(stamp.substr(1)) && stamp[1] != '0');
}

// Deletes the regular files in `folder` whose names `matches` accepts.
template <typename Matches>
void removeMatching(const fs::path& folder, Matches matches) noexcept {
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    const fs::path& path = entry->path();
    if (!matches(path.filename().string())) continue;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path.c_str());
  }
}

}  // namespace

std::optional<Contents> read(const fs::path& file) {
  // Non-blocking, so that a pipe put at the path fails instead of hanging.
  FileDescriptor d(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (d.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    fail("cannot read file", file, errno);
  }
  struct stat st {};
  if (::fstat(d.get(), &st) != 0) fail("cannot read file", file, errno);
  if (S_ISDIR(st.st_mode)) fail("cannot read file", file, EISDIR);
  if (!S_ISREG(st.st_mode)) fail("cannot read file", file, EINVAL);
  Contents out;
  out.mode = static_cast<unsigned>(st.st_mode) & 07777;
  out.version = versionOf(st);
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

Seen versionAt(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    fail("cannot read file", file, errno);
  }
  return versionOf(st);
}

bool sameContents(const fs::path& a, const fs::path& b) noexcept {
  try {
    const auto first = read(a);
    const auto second = read(b);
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
  for (int number = 1;; ++number) {
    const std::string suffix = number == 1 ? "" : "-" + std::to_string(number);
    const fs::path candidate = backupDir / (base + suffix + "." + std::string(extension));
    // Linked into place whole, so a backup is never half there, and never over another.
    if (PrivateFile::create(candidate, bytes)) return candidate;
  }
}

std::string uuidString() { return SecureRandom::uuidString(true); }

namespace {

std::string temporaryName(const fs::path& file, std::string_view suffix) {
  return "." + file.stem().string() + "." + uuidString() + std::string(suffix);
}

// Which file a path names, by its device and inode, without following a link; none is 0, 0.
struct Identity {
  std::uint64_t device = 0, inode = 0;
  bool operator==(const Identity&) const = default;
  explicit operator bool() const { return inode != 0; }
};

Identity identity(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// `file` holds `ours`, put there in place of an agent's save that now stands at `aside`: the save
// goes back. When yet another save has replaced ours meanwhile, that newest one comes out to
// `aside` instead, and is exchanged back in turn; what comes out then is an older save, and goes.
void putBack(const fs::path& file, const fs::path& aside, Identity ours) {
  constexpr int mostSaves = 8;
  Identity atFile = ours;
  for (int save = 0; save < mostSaves; ++save) {
    const Identity goingIn = identity(aside);
    try {
      FolderExchange::exchange(file, aside);
    } catch (const fs::filesystem_error& error) {
      if (error.code() != std::errc::no_such_file_or_directory) throw;
      // Ours was deleted meanwhile: the save goes back unless another one stands there by now.
      if (!FolderExchange::moveUnlessTaken(aside, file)) ::unlink(aside.c_str());
      return;
    }
    if (identity(aside) == atFile) {
      ::unlink(aside.c_str());
      return;
    }
    atFile = goingIn;
  }
  // Saves without end: the last one out stands.
  if (::rename(aside.c_str(), file.c_str()) != 0) fail("cannot write file", file, errno);
}

// Puts `temporary` at `file` while `file` is still as `seen`. Where the kernel can, in one step:
// moved there only while no file is, or exchanged with the file and then looked at, the agent's
// save put back when it is not what was seen. Else the last look has to do.
void swapIn(const fs::path& file, const fs::path& temporary, const Seen& seen) {
  Identity ours;
  try {
    // Nothing there, not even a dangling link.
    if (!seen && !identity(file)) {
      if (!FolderExchange::moveUnlessTaken(temporary, file)) throw ChangedMeanwhile(file);
      return;
    }
    ours = identity(temporary);
    FolderExchange::exchange(file, temporary);
  } catch (const ChangedMeanwhile&) {
    throw;
  } catch (const fs::filesystem_error& error) {
    if (error.code() == std::errc::no_such_file_or_directory) throw ChangedMeanwhile(file);
    if (!FolderExchange::unsupported(error.code())) throw;
    expectUnchanged(file, seen);
    if (::rename(temporary.c_str(), file.c_str()) != 0) fail("cannot write file", file, errno);
    return;
  }
  // `temporary` now names what stood at `file`.
  if (versionAt(temporary) == seen) {
    ::unlink(temporary.c_str());
    return;
  }
  putBack(file, temporary, ours);
  throw ChangedMeanwhile(file);
}

// Files of the agents' folders: the folders on the way made with the default permissions, as
// the agent's own would be.
WholeFile::Rules rules(const fs::path& file, unsigned mode, std::string_view suffix) {
  return {.mode = mode,
          .folder = [](const fs::path& folder) { fs::create_directories(folder); },
          .temporaryName = [file, suffix = std::string(suffix)] { return temporaryName(file, suffix); }};
}

}  // namespace

void replace(const fs::path& file, std::string_view bytes, unsigned mode, std::string_view suffix) {
  WholeFile::write(file, bytes, rules(file, mode, suffix));
}

ChangedMeanwhile::ChangedMeanwhile(const fs::path& file)
    : fs::filesystem_error("changed meanwhile", file, std::make_error_code(std::errc::operation_canceled)) {}

void replaceUnlessChanged(const fs::path& file, std::string_view bytes, unsigned mode, std::string_view suffix,
                          const Seen& seen, const std::function<void()>& meanwhile) {
  WholeFile::Temporary(file, rules(file, mode, suffix)).write(bytes).finish().placeWith([&](const fs::path& temporary) {
    expectUnchanged(file, seen);
    if (meanwhile) meanwhile();
    swapIn(file, temporary, seen);
  });
}

void removeUnlessChanged(const fs::path& file, const Seen& seen, std::string_view suffix,
                         const std::function<void()>& meanwhile) {
  expectUnchanged(file, seen);
  if (meanwhile) meanwhile();
  if (!seen) return;
  // Moved aside in one step and looked at there: a save that landed meanwhile goes back, unless
  // a newer one stands at the file by then.
  const fs::path aside = (file.has_parent_path() ? file.parent_path() : fs::path(".")) / temporaryName(file, suffix);
  if (::rename(file.c_str(), aside.c_str()) != 0) {
    if (errno == ENOENT) return;
    fail("cannot delete file", file, errno);
  }
  if (versionAt(aside) == seen) {
    ::unlink(aside.c_str());
    return;
  }
  bool back = false;
  try {
    back = FolderExchange::moveUnlessTaken(aside, file);
  } catch (const fs::filesystem_error& error) {
    if (!FolderExchange::unsupported(error.code())) throw;
    back = !fs::exists(fs::symlink_status(file)) && ::rename(aside.c_str(), file.c_str()) == 0;
  }
  if (!back) ::unlink(aside.c_str());
  throw ChangedMeanwhile(file);
}

void removeLeftovers(const fs::path& file, std::string_view suffix) noexcept {
  try {
    const std::string head = "." + file.stem().string() + ".";
    removeMatching(file.has_parent_path() ? file.parent_path() : fs::path("."), [&](std::string_view name) {
      return name.size() == head.size() + 36 + suffix.size() && name.starts_with(head) && name.ends_with(suffix) &&
             isUUID(name.substr(head.size(), 36));
    });
  } catch (const std::exception&) {
  }
}

void removeLeftoverBackups(const fs::path& backupDir, std::string_view prefix, std::string_view extension) noexcept {
  try {
    removeMatching(backupDir, [&](std::string_view name) {
      const auto target = PrivateFile::temporaryTarget(name);
      return target && isBackupName(*target, prefix, extension);
    });
  } catch (const std::exception&) {
  }
}

}  // namespace velmo::AgentFile
