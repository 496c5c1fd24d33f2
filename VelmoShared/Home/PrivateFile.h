#pragma once
// Files in the home folder are private and written whole: readers never see half a file,
// and nobody else on the machine can read them.

#include <cstddef>
#include <filesystem>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmo::PrivateFile {

// Makes the folder and its missing parents with mode 0700. Throws filesystem_error.
void makeFolder(const std::filesystem::path& folder);

// Writes `contents` to `file` whole: a hidden temporary file in the same folder, created
// exclusively with mode 0600, written and synced, then renamed over the target. The folder
// is made with mode 0700 when missing. Throws filesystem_error; the target is then unchanged
// and no temporary file is left behind.
void write(const std::filesystem::path& file, std::string_view contents);
void write(const std::filesystem::path& file, std::span<const std::uint8_t> contents);

// The name of the file that `write` or `create` made a hidden temporary file of this name for;
// nullopt when the name is not one of theirs. A killed writer leaves such a file behind.
std::optional<std::string> temporaryTarget(std::string_view name);

// Writes `contents` to `file` whole, as `write` does, through a temporary file of the given
// name in the same folder. A file of that name already there fails the write. The file gets
// `mode` (0600 unless given), whatever the umask: a file that others are meant to read, such
// as a published archive, is given 0644.
void writeThrough(const std::filesystem::path& file, std::string_view contents, std::string_view temporaryName,
                  unsigned mode = 0600);

// Copies the regular file `source` to `file` whole, as writeThrough writes, reading it in
// slices so that a file of any size takes the same memory. A source that cannot be read
// throws filesystem_error with the source's path; every other failure, a failed rename
// included, throws it with `file`'s path and the system's error number, the temporary file
// removed.
void copyThrough(const std::filesystem::path& source, const std::filesystem::path& file,
                 std::string_view temporaryName, unsigned mode = 0600);

// A file written whole from pieces that arrive one by one (a download, say), as `write` writes
// it: the pieces go into a hidden temporary file beside `file` (the folder made when missing),
// which `commit` syncs and renames over `file`. Destroyed before that, it removes the temporary
// file and `file` stays as it was. Every step throws filesystem_error, the temporary file then
// removed.
class Writer {
 public:
  explicit Writer(const std::filesystem::path& file, unsigned mode = 0600);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void write(std::span<const std::uint8_t> piece);
  void commit();

 private:
  struct Temporary;
  std::unique_ptr<Temporary> temporary_;
};

// Writes `contents` to `file` whole, as `write` does, but only when nothing stands at `file`
// yet: the finished temporary file is linked there, which fails when the name is taken. So
// of several creators exactly one succeeds, and a reader never finds the file half written.
// The file gets `mode` (0600 unless given), whatever the umask. False when the name was taken
// (whatever stands there, a symbolic link too, is left alone); throws filesystem_error as
// `write` does.
bool create(const std::filesystem::path& file, std::string_view contents, unsigned mode = 0600);

// Appends `contents` to the end of `file`, opened without following a symbolic link at its last
// component and closed again, so nothing holds the file between two calls. When it does not
// open (normally because there is none yet) it is written whole with `contents`, as `write`
// does, which replaces a regular file or a link that exists but would not open. For logs: a line
// is one write, so a reader or a crash never sees half of one. Throws filesystem_error; at once
// and with nothing written when anything else stands there (a FIFO, a device, a folder).
void append(const std::filesystem::path& file, std::string_view contents);

// Reads a regular file whole without following a symbolic link at its last component.
// nullopt when the file does not exist, or when another user could have put it there or
// changed it (see `untrusted`): such a file is ignored and reported. Throws filesystem_error
// when it cannot be read, is not a regular file, or is larger than `maxBytes`.
std::optional<std::string> read(const std::filesystem::path& file, std::size_t maxBytes = 16 * 1024 * 1024);
// As read(), for a file that holds a secret: one that group or others may read is made 0600
// first, and `wasReadableByOthers` says so, since another user may know what it holds.
std::optional<std::string> readSecret(const std::filesystem::path& file, std::size_t maxBytes,
                                      bool& wasReadableByOthers);

// Why a file or folder with this owner and mode is not this process's user's alone: "it
// belongs to another user" or "it is writable by group or others"; nullopt when it is.
std::optional<std::string> untrusted(unsigned owner, unsigned mode);
// The rule of the home folder, for it and for other folders that the programs keep files in:
// makes the folder (and its missing parents, mode 0700) unless it is there, then says why it or
// the way to it is not this user's alone, as `untrustedPath` does: another user who could
// write a folder above it, or change a link on the way, could swap it for their own. nullopt as
// well when it cannot be made: the caller's next step says what is wrong then.
std::optional<std::string> untrustedFolder(const std::filesystem::path& folder);

// Whether a file with this owner and mode may be used, as read() decides; one it may not is
// reported as read() reports the files it ignores. For files read otherwise.
bool trusted(const std::filesystem::path& file, unsigned owner, unsigned mode);

// Why a folder with this owner and mode lets another user swap what it holds: "it belongs to
// another user" (root aside) or "it is writable by others" (unless sticky, as /tmp is, where
// only an entry's owner may rename it); nullopt when neither.
std::optional<std::string> untrustedParent(unsigned owner, unsigned mode);

// Why another user may have made what `path` names, or may swap it or a folder on the way:
// every folder from "/" down is looked at without following links as `untrustedParent` does,
// every symbolic link on the way must be this user's or root's and is followed, and its end
// must pass `untrusted`. The reason names the place: "it belongs to another user", "the
// folder /srv above it is writable by others", "the link /l on the way belongs to another
// user", "it does not exist", "/x cannot be examined: ...". A relative path counts from the
// working folder. Never throws.
std::optional<std::string> untrustedPath(const std::filesystem::path& path);

// Who hears of the files that read() ignores: one message per file, such as "ignoring
// /h/relay.json: it belongs to another user", and again only for another reason or once the
// file was trusted in between. Nobody by default; the hub sets its log here at start.
void reportIgnoredFiles(std::function<void(std::string_view message)> reporter);

}  // namespace velmo::PrivateFile
