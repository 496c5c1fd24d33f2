// The one whole-file writer: the file gets exactly its mode and only once written, and a write
// that fails at any step leaves the old file and nothing of its own beside it.

#include "Platform/System/WholeFile.h"
#include "tests/Support/TemporaryHome.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <stdexcept>

namespace velmo::testing {
namespace {

namespace fs = std::filesystem;

// Takes WholeFile::Temporary through its steps in a temporary home: create, write, finish, then
// rename over the target or hand over to a placing function. After a success the tests check
// content, mode and the folder's names; after a forced failure they compare the folder with its
// state just before the write. Modes are read with lstat, so a link is not followed, and a missing
// file reads as 0.
unsigned modeOf(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Directory order is unspecified, so the names are sorted to make two listings comparable.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class WholeFileTest : public ::testing::Test {
 protected:
  // This mask would turn a file created with 0644 into 0600, so the wanted modes appear only if
  // they are set explicitly. The mask belongs to the whole process, hence the restore in TearDown.
  void SetUp() override { previousMask_ = ::umask(077); }
  void TearDown() override { ::umask(previousMask_); }

  WholeFile::Rules rules(unsigned mode = 0600) const {
    return {.mode = mode, .temporaryName = [] { return std::string(".file.tmp"); }};
  }

  TemporaryHome home_;
  const fs::path file_ = home_.path() / "file";
  mode_t previousMask_ = 0;
};

TEST_F(WholeFileTest, TheFileGetsItsModeWhateverTheUmaskOnlyOnceWritten) {
  for (const unsigned mode : {0600u, 0644u, 0755u}) {
    SCOPED_TRACE(mode);
    WholeFile::Temporary temporary(file_, rules(mode));
    // Until finish the temporary is private to its owner, even when the final mode is 0755.
    EXPECT_EQ(modeOf(temporary.path()), 0600u);
    temporary.write("new").finish();
    EXPECT_EQ(modeOf(temporary.path()), mode);
    temporary.renameOverTarget();
    EXPECT_EQ(contents(file_), "new");
    EXPECT_EQ(modeOf(file_), mode);
    EXPECT_EQ(namesIn(home_.path()), std::vector<std::string>{"file"});
  }
}

TEST_F(WholeFileTest, AFailedWriteLeavesTheOldFileAndNothingBesideIt) {
  const struct {
    const char* name;
    std::function<void(const fs::path& file, WholeFile::Rules&)> fail;
  } cases[] = {
      {"the folder refused",
       [](const fs::path&, WholeFile::Rules& rules) {
         rules.folder = [](const fs::path&) { throw std::runtime_error("refused"); };
       }},
      {"every name taken",
       [](const fs::path& file, WholeFile::Rules& rules) {
         writeFile(file.parent_path() / ".taken", "someone's");
         // Each of the three attempts gets the same occupied name, so they run out.
         rules.temporaryName = [] { return std::string(".taken"); };
         rules.attempts = 3;
       }},
      {"the place refused", {}},
      {"a folder where the file goes",
       [](const fs::path& file, WholeFile::Rules&) {
         // A file cannot be renamed over a directory, so this case fails at the last step. The old
         // file is gone by then, which is why its content is checked only if a regular file is
         // there.
         fs::remove(file);
         fs::create_directory(file);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An earlier case may have left .taken or a directory behind, so each starts from an empty
    // home.
    fs::remove_all(home_.path());
    fs::create_directories(home_.path());
    writeFile(file_, "old");
    WholeFile::Rules rules = this->rules();
    if (c.fail) c.fail(file_, rules);
    // Listed after the case's own setup, so .taken counts as already there.
    const auto before = namesIn(home_.path());
    // The temporary lives inside this block, so the exception destroys it before the folder is
    // listed again.
    EXPECT_ANY_THROW({
      WholeFile::Temporary temporary(file_, rules);
      temporary.write("new").finish();
      if (c.fail) {
        temporary.renameOverTarget();
      } else {
        temporary.placeWith([](const fs::path&) { throw std::runtime_error("refused"); });
      }
    });
    EXPECT_EQ(namesIn(home_.path()), before);
    if (fs::is_regular_file(file_)) {
      EXPECT_EQ(contents(file_), "old");
    }
    if (fs::exists(home_.path() / ".taken")) {
      EXPECT_EQ(contents(home_.path() / ".taken"), "someone's");
    }
  }
}

}  // namespace
}  // namespace velmo::testing
