#pragma once
// The one way a file is replaced whole: its new bytes go into a hidden temporary file beside it,
// made exclusively for the owner alone, written, given its mode and synced, and only then put in
// its place, so that a reader (or a crash) finds the old file or the new one, never a part. A
// temporary file that is not placed is removed again. Callers differ in the file's mode, in the
// rules of the folder it goes in and in the temporary file's name; those are the Rules.

#include "Platform/System/FileDescriptor.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace velmo::WholeFile {

struct Rules {
  // The finished file's permission bits, whatever the umask.
  unsigned mode = 0600;
  // Readies the folder the file goes in before anything is made there: makes it when missing,
  // or throws when nothing may be written into it. None: the folder must be there.
  std::function<void(const std::filesystem::path& folder)> folder{};
  // The temporary file's name in that folder; asked again while a name is taken, up to
  // `attempts` names.
  std::function<std::string()> temporaryName{};
  int attempts = 1;
};

// A temporary file for `file`. Every step throws filesystem_error, the temporary file then
// removed: "cannot create file" with the temporary file's path, every later step with `file`'s
// path and the system's error ("cannot write file", "cannot set mode", "cannot sync file",
// "cannot replace file"; a source that cannot be copied names the source).
class Temporary {
 public:
  Temporary(const std::filesystem::path& file, const Rules& rules);
  ~Temporary();
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }

  Temporary& write(std::string_view bytes);
  // The bytes of the regular file `source`, read in slices so that a file of any size takes
  // the same memory.
  Temporary& copy(const std::filesystem::path& source);
  // Gives it its mode, syncs and closes it: what it holds is then on disk.
  Temporary& finish();

  // Each puts the finished file in place and syncs the folder. Renamed over `file`:
  void renameOverTarget();
  // Linked at `file` only while nothing stands there; false when something does.
  bool linkAsTarget();
  // Put there by `place`, given the temporary file's path; when `place` throws, whatever is at
  // that path then is removed.
  void placeWith(const std::function<void(const std::filesystem::path& temporary)>& place);

 private:
  [[noreturn]] void abandon(const char* what, int error) { abandonFor(target_, what, error); }
  [[noreturn]] void abandonFor(const std::filesystem::path& reported, const char* what, int error);
  void placed();

  std::filesystem::path target_, folder_, path_;
  unsigned mode_;
  FileDescriptor file_;
};

// `bytes` as the whole of `file`: a temporary file renamed over it.
void write(const std::filesystem::path& file, std::string_view bytes, const Rules& rules);

}  // namespace velmo::WholeFile
