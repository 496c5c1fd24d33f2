#pragma once
// A fresh folder per test under the system's temporary folder, removed afterwards, and the
// file helpers the suites read and write it with.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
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
inline const std::vector<UntrustedCase>& untrustedCases() {
  static const std::vector<UntrustedCase> cases = {
      {0777, false, "it is writable by group or others"},
      {0770, false, "it is writable by group or others"},
      {01733, false, "it is writable by group or others"},
      {0700, true, "it belongs to another user"},
  };
  return cases;
}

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
  TemporaryHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmo-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
    home_ = path_ / "home";
  }
  ~TemporaryHome() {
    std::error_code ignored;
    // A test may have taken the owner's rights away; give them back so the folder can go.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    std::filesystem::remove_all(path_, ignored);
  }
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
inline void writeFile(const std::filesystem::path& file, std::string_view text) {
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// A regular file's bytes, or "-> target" for a symbolic link; empty for anything else, so
// that a FIFO is never opened.
inline std::string contents(const std::filesystem::path& file) {
  std::error_code error;
  const auto status = std::filesystem::symlink_status(file, error);
  if (std::filesystem::is_symlink(status)) return "-> " + std::filesystem::read_symlink(file).string();
  if (!std::filesystem::is_regular_file(status)) return {};
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The file's lines, without their line feeds; none when it cannot be read.
inline std::vector<std::string> lines(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Permission bits, without following a symbolic link; 0 when nothing is there.
inline unsigned mode(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return static_cast<unsigned>(st.st_mode & 07777);
}

// Names in the folder, hidden ones included.
inline std::size_t entries(const std::filesystem::path& folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

}  // namespace velmo::testing
