#pragma once
// A fresh folder per test under the system's temporary folder, removed afterwards, and the
// file helpers the suites read and write it with.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::testing {

// Folders and files that are not this user's alone, as the programs must refuse them for a
// home: the mode they get, whether another user (65534) then owns them, and the reason given.
struct UntrustedCase {
  unsigned mode;
  bool otherOwner;
  std::string why;
};
const std::vector<UntrustedCase>& untrustedCases();

// Folders above a private one that let another user swap it, and what is said of such a folder
// after "the folder <it> above it ".
inline const std::vector<UntrustedCase>& untrustedParentCases() {
  static const std::vector<UntrustedCase> cases = {
      {0777, false, "is writable by others"},
      {0757, false, "is writable by others"},
      {0755, true, "belongs to another user"},
  };
  return cases;
}

class TemporaryHome {
 public:
  TemporaryHome();
  ~TemporaryHome();
  TemporaryHome(const TemporaryHome&) = delete;
  TemporaryHome& operator=(const TemporaryHome&) = delete;

  // The folder itself, made.
  const std::filesystem::path& path() const noexcept { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }
  // A home folder inside it, not made yet: the code under test makes it.
  const std::filesystem::path& home() const noexcept { return home_; }

 private:
  std::filesystem::path path_, home_;
};

// Writes the text whole, making missing folders.
void writeFile(const std::filesystem::path& file, std::string_view text);

// A regular file's bytes, or "-> target" for a symbolic link; empty for anything else, so
// that a FIFO is never opened.
std::string contents(const std::filesystem::path& file);

// The file's lines, without their line feeds; none when it cannot be read.
std::vector<std::string> lines(const std::filesystem::path& file);

// Permission bits, without following a symbolic link; 0 when nothing is there.
unsigned mode(const std::filesystem::path& path);

// Names in the folder, hidden ones included.
std::size_t entries(const std::filesystem::path& folder);

}  // namespace velmo::testing
