/*
 * Gives a test a private scratch folder and the helpers that fill and inspect files in it. The
 * constructor makes the folder and the destructor removes the whole tree, so paths taken from it
 * lead nowhere afterwards. The helpers treat links differently: contents() and mode() look at the
 * link itself, while lines() reads through it.
 */
#include "tests/Support/TemporaryHome.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace velmo::testing {

const std::vector<UntrustedCase>& untrustedCases() {
  static const std::vector<UntrustedCase> cases = {
      {0777, false, "it is writable by group or others"},
      {0770, false, "it is writable by group or others"},
      {01733, false, "it is writable by group or others"},
      {0700, true, "it belongs to another user"},
  };
  return cases;
}

TemporaryHome::TemporaryHome() {
  std::string pattern = (std::filesystem::temp_directory_path() / "velmo-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) std::abort();
  // mkdtemp has replaced the X's in place, so pattern now holds the name really made.
  path_ = pattern;
  home_ = path_ / "home";
}

TemporaryHome::~TemporaryHome() {
  std::error_code ignored;
  // A test may have taken the owner's rights away; give them back so the folder can go.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

void writeFile(const std::filesystem::path& file, std::string_view text) {
  // A bare name such as "a.txt" has no parent path, so there is no folder to make.
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

std::string contents(const std::filesystem::path& file) {
  std::error_code error;
  // With an error code, a missing file gives a status that is not regular, and so an empty string
  // instead of an exception.
  const auto status = std::filesystem::symlink_status(file, error);
  if (std::filesystem::is_symlink(status)) return "-> " + std::filesystem::read_symlink(file).string();
  if (!std::filesystem::is_regular_file(status)) return {};
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> lines(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

unsigned mode(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  // The mask keeps the sticky and set-ID bits too, so 01733 comes back whole.
  return static_cast<unsigned>(st.st_mode & 07777);
}

std::size_t entries(const std::filesystem::path& folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

}  // namespace velmo::testing
