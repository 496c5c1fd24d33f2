/*
 * Stores the images of a message as private files, in one folder per agent and session below a
 * common root, and returns their paths. save() checks its input first, then clears out old images,
 * makes the folders and writes the files one by one, taking back those already written when one
 * fails. The folders are opened without following links, and remove() deletes only paths that
 * contains() places exactly two levels below the root. Cleaning up and removing are best effort
 * and never throw.
 */
#include "VelmoCore/Messaging/ImageInbox.h"

#include "Platform/System/FileDescriptor.h"
#include "VelmoShared/Conversations/ConversationAgent.h"
#include "VelmoShared/Conversations/ConversationMessage.h"
#include "VelmoShared/Conversations/ImageAttachment.h"
#include "VelmoShared/Home/PrivateFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace velmo {
namespace fs = std::filesystem;
using Kind = ImageInbox::InboxError::Kind;

namespace {

// The names in a folder opened by its descriptor, "." and ".." left out; empty when it cannot
// be listed.
std::vector<std::string> entries(int folder) {
  std::vector<std::string> names;
  // closedir() also closes the descriptor it was given, so the listing gets a duplicate and the
  // caller can go on using its own for openat() and unlinkat().
  const int listing = ::dup(folder);
  if (listing < 0) return names;
  DIR* dir = ::fdopendir(listing);
  if (!dir) {
    ::close(listing);
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

Date modified(const struct stat& st) {
  return Date(std::chrono::duration_cast<Date::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                          std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

}  // namespace

const char* ImageInbox::InboxError::what() const noexcept {
  switch (kind) {
    case Kind::invalidSession: return "invalidSession";
    case Kind::invalidImage: return "invalidImage";
    case Kind::unsafeFolder: return "unsafeFolder";
    case Kind::writeFailed: return "writeFailed";
  }
  return "writeFailed";
}

ImageInbox::ImageInbox(const fs::path& home, Now now)
    : root_((home / inboxFolder).lexically_normal()), now_(std::move(now)) {}

std::optional<std::string> ImageInbox::folderName(std::string_view agent, std::string_view sessionID) {
  if (!ConversationAgent::isSupported(agent) || !ConversationMessage::isValidSessionID(sessionID)) return std::nullopt;
  std::string name(agent);
  name += '-';
  for (const char c : sessionID) {
    // Other characters become "_", so an accepted id "a.b:c" gives "a_b_c" after the agent and the
    // dash. With no slash or dot left from the id, it stays one path component.
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    name += kept ? c : '_';
  }
  return name;
}

std::string ImageInbox::stamp(Date date) {
  using namespace std::chrono;
  // Rounding down at each step keeps the parts non-negative, even before 1970. A UTC time of
  // 07:08:09.042 gives "070809-042" after the day.
  const auto millis = floor<milliseconds>(date);
  const auto secs = floor<seconds>(millis);
  const auto day = floor<days>(secs);
  const year_month_day ymd{day};
  const hh_mm_ss hms{secs - day};
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d%02u%02u-%02d%02d%02d-%03d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()), static_cast<int>((millis - secs).count()));
  return buffer;
}

void ImageInbox::makePrivateFolder(const fs::path& folder) {
  struct stat st {};
  // lstat() does not follow a link, so a link to a folder is refused as unsafe. EEXIST from
  // mkdir() means another caller was first; the open below then checks what stands there.
  if (::lstat(folder.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) throw InboxError(Kind::unsafeFolder);
  } else if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw InboxError(Kind::writeFailed);
  }
  // The mode is set on the folder opened without following a link, so a link put in its place
  // meanwhile is refused rather than changed.
  const FileDescriptor opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (opened.get() < 0) throw InboxError(errno == ELOOP || errno == ENOTDIR ? Kind::unsafeFolder : Kind::writeFailed);
  // Set on an existing folder too, so one with wider permissions is narrowed to the owner.
  if (::fchmod(opened.get(), 0700) != 0) throw InboxError(Kind::writeFailed);
}

bool ImageInbox::writeNew(std::span<const std::uint8_t> bytes, const fs::path& file) noexcept {
  // The private writer's exclusive creation: a finished file is linked under the name, which
  // fails when anything (a link included) stands there, so no reader sees half an image.
  try {
    return PrivateFile::create(file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  } catch (...) {
    return false;
  }
}

bool ImageInbox::contains(const fs::path& file) const {
  const std::string path = file.lexically_normal().string();
  // The closing slash matters: with the root "/h/in", the path "/h/in2/s/a.png" must not count as
  // inside.
  const std::string prefix = root_.string() + "/";
  if (!path.starts_with(prefix)) return false;
  const std::string_view rest = std::string_view(path).substr(prefix.size());
  const std::size_t slash = rest.find('/');
  // Exactly one slash may remain: "s/a.png" passes, while "a.png" and "s/t/a.png" do not. The test
  // works on the text alone and does not look at the disk.
  if (slash == std::string_view::npos || rest.find('/', slash + 1) != std::string_view::npos) return false;
  for (const std::string_view piece : {rest.substr(0, slash), rest.substr(slash + 1)}) {
    if (piece.empty() || piece == "." || piece == "..") return false;
  }
  return true;
}

void ImageInbox::remove(std::span<const fs::path> files) const noexcept {
  for (const fs::path& file : files) {
    // Caught for each file, so that one failure does not keep the remaining files from being
    // removed.
    try {
      if (contains(file)) ::unlink(file.lexically_normal().c_str());
    } catch (...) {
    }
  }
}

void ImageInbox::prune() const noexcept {
  try {
    const FileDescriptor inbox(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (inbox.get() < 0) return;
    const Date cutoff = now_() - maxAge;
    for (const std::string& name : entries(inbox.get())) {
      const FileDescriptor session(
          ::openat(inbox.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (session.get() < 0) continue;  // not a real folder
      const std::vector<std::string> images = entries(session.get());
      std::size_t left = images.size();
      for (const std::string& image : images) {
        struct stat st {};
        // The entry's own time counts, not that of a link's target. One exactly as old as the
        // cutoff is kept.
        if (::fstatat(session.get(), image.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !(modified(st) < cutoff))
          continue;
        if (::unlinkat(session.get(), image.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) == 0) --left;
      }
      // With three entries and two removed, one is left and the folder stays. A folder that was
      // empty from the start goes as well. If a file arrives in between, the removal fails,
      // because only an empty folder can be removed this way.
      if (left == 0) ::unlinkat(inbox.get(), name.c_str(), AT_REMOVEDIR);
    }
  } catch (...) {
  }
}

std::vector<fs::path> ImageInbox::save(std::span<const std::vector<std::uint8_t>> images, std::string_view agent,
                                       std::string_view sessionID) const {
  const std::optional<std::string> session = folderName(agent, sessionID);
  if (!session) throw InboxError(Kind::invalidSession);
  std::vector<ImageAttachment::Kind> kinds;
  kinds.reserve(images.size());
  // All images are checked before the disk is touched, so one of an unknown kind leaves no folder
  // and no file behind.
  for (const auto& image : images) {
    const std::optional<ImageAttachment::Kind> kind = ImageAttachment::kind(image);
    if (!kind) throw InboxError(Kind::invalidImage);
    kinds.push_back(*kind);
  }
  // Must come before the folders are made: pruning removes empty session folders and would take
  // the new one away again.
  prune();
  const fs::path folder = root_ / *session;
  // The root goes first, since mkdir() creates a single level only.
  makePrivateFolder(root_);
  makePrivateFolder(folder);

  // One stamp serves the whole batch and the position tells the images apart: the second ends in
  // "-2" before its extension.
  const std::string prefix = stamp(now_());
  std::vector<fs::path> written;
  written.reserve(images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    const std::string base = prefix + "-" + std::to_string(i + 1);
    const std::string extension = "." + std::string(ImageAttachment::fileExtension(kinds[i]));
    fs::path file = folder / (base + extension);
    struct stat st {};
    // A name already in use gets a further number, starting at 2, so a first image becomes "-1-2",
    // then "-1-3". A name taken after this look is not overwritten: writeNew() fails.
    for (int k = 2; ::lstat(file.c_str(), &st) == 0; ++k) file = folder / (base + "-" + std::to_string(k) + extension);
    if (!contains(file) || !writeNew(images[i], file)) {
      // The caller gets either all paths or an exception, so the earlier files of this batch are
      // taken back.
      remove(written);
      throw InboxError(Kind::writeFailed);
    }
    written.push_back(std::move(file));
  }
  return written;
}

}  // namespace velmo
