#pragma once
// Where the hub keeps images that the phone attached to a message, so that an agent, which takes
// only text, can open them by path: home/inbox/<agent>-<session>/<stamp>-<n>.<jpg|png>. Folders
// are the owner's alone (0700) and files too (0600). A file is only ever created, never
// replaced or written through a link; a save stores all of its images or none. Images older
// than a week go at the start of the next save.

#include "VelmoShared/Coding/VelmoJSON.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

class ImageInbox {
 public:
  struct InboxError : std::exception {
    enum class Kind {
      invalidSession,  // an agent that takes no messages, or an invalid session id
      invalidImage,    // neither JPEG nor PNG
      unsafeFolder,    // the inbox or session folder is a file or a symbolic link
      writeFailed,     // a folder could not be made private, or a file not written
    };
    explicit InboxError(Kind kind) noexcept : kind(kind) {}
    const char* what() const noexcept override;
    Kind kind;
  };

  using Now = std::function<Date()>;

  static constexpr std::string_view inboxFolder = "inbox";
  static constexpr std::chrono::seconds maxAge{604'800};

  // Touches no file.
  explicit ImageInbox(const std::filesystem::path& home, Now now = [] { return std::chrono::system_clock::now(); });

  const std::filesystem::path& root() const noexcept { return root_; }

  // The agent, "-", and the session id with every character other than an ASCII letter, digit,
  // "-" or "_" made "_"; none for an agent that takes no messages or an invalid session id.
  static std::optional<std::string> folderName(std::string_view agent, std::string_view sessionID);
  // Prunes, then writes each image to a new file of the session's folder and returns their
  // paths in the order of the images. Throws InboxError; a failed save leaves none of its
  // images behind (folders made on the way stay until a prune finds them empty).
  std::vector<std::filesystem::path> save(std::span<const std::vector<std::uint8_t>> images, std::string_view agent,
                                          std::string_view sessionID) const;
  // Deletes those of the files that lie inside the inbox. Never fails.
  void remove(std::span<const std::filesystem::path> files) const noexcept;
  // Deletes images older than maxAge and session folders left empty, never through a link.
  // Never fails.
  void prune() const noexcept;
  // True when the path names an entry exactly one folder below the inbox.
  bool contains(const std::filesystem::path& file) const;

  // "YYYYMMDD-HHMMSS-mmm" in UTC, the milliseconds rounded down.
  static std::string stamp(Date date);
  // Makes sure the path is a real folder with mode 0700. Throws InboxError (unsafeFolder,
  // writeFailed).
  static void makePrivateFolder(const std::filesystem::path& folder);
  // Creates the file, which must not exist, with the bytes and mode 0600; false on any failure,
  // with nothing left behind.
  static bool writeNew(std::span<const std::uint8_t> bytes, const std::filesystem::path& file) noexcept;

 private:
  std::filesystem::path root_;
  Now now_;
};

}  // namespace velmo
