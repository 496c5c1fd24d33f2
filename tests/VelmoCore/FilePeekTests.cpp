#include "VelmoCore/Diffs/FilePeek.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace velmo {
namespace {

namespace fs = std::filesystem;

class FilePeekTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = (fs::temp_directory_path() / "velmo-peek-XXXXXX").string();
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    folder = name;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  std::string file(const std::string& name, const std::string& contents) {
    const fs::path path = folder / name;
    std::ofstream(path, std::ios::binary) << contents;
    return path.string();
  }
  static bool noSecrets(std::string_view) { return false; }

  fs::path folder;
};

TEST_F(FilePeekTest, ReadsSmallRegularUTF8Files) {
  const std::string text = "caf\u00e9\nline two\n";
  EXPECT_EQ(FilePeek::peek(file("a.txt", text), noSecrets), text);
  EXPECT_EQ(FilePeek::peek(file("empty", ""), noSecrets), "");
  const std::string full(FilePeek::maxBytes, 'x');
  EXPECT_EQ(FilePeek::peek(file("full", full), noSecrets), full);
  // The reader handed to the adapters reads the same way.
  EXPECT_EQ(FilePeek::text(file("b.txt", "b")), "b");
}

TEST_F(FilePeekTest, GivesNothingForAnythingButASmallRegularUTF8File) {
  const std::string regular = file("regular.txt", "fine");
  fs::create_symlink(regular, folder / "link");
  fs::create_directory(folder / "folder");
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);

  struct Case {
    const char* name;
    std::string path;
  } cases[] = {
      {"relative path", fs::relative(regular, fs::current_path()).string()},
      {"missing file", (folder / "missing").string()},
      {"one byte too large", file("large", std::string(FilePeek::maxBytes + 1, 'x'))},
      {"not UTF-8", file("latin1", "caf\xe9")},
      {"symbolic link", (folder / "link").string()},
      {"folder", (folder / "folder").string()},
      // Opened without waiting for a writer, then refused by its type.
      {"FIFO", (folder / "fifo").string()},
      {"device", "/dev/null"},
      // Its size says 0 whatever it holds: the process's own environment.
      {"pseudo-file", "/proc/self/environ"},
      // The system would open regular.txt; the secret test saw a longer name.
      {"NUL in the path", regular + std::string("\0.env", 5)},
  };
  for (const auto& c : cases) EXPECT_EQ(FilePeek::peek(c.path, noSecrets), std::nullopt) << c.name;
  EXPECT_EQ(FilePeek::peek(regular, noSecrets), "fine");
}

TEST_F(FilePeekTest, NeverPeeksAtASecretFile) {
  const std::string secret = file("id_ed25519", "-----BEGIN OPENSSH PRIVATE KEY-----\n");
  static std::string asked;
  const auto isSecret = [](std::string_view path) {
    asked = path;
    return path.ends_with("/id_ed25519");
  };
  EXPECT_EQ(FilePeek::peek(secret, isSecret), std::nullopt);
  EXPECT_EQ(asked, secret);
  EXPECT_EQ(FilePeek::peek(file("notes", "n"), isSecret), "n");
}

TEST_F(FilePeekTest, NeverPeeksIntoTheHubsHomeFolderHoweverItIsNamed) {
  const fs::path home = folder / "home";
  fs::create_directories(home / "starts" / "deep");
  const std::string token = file("home/token", std::string(64, 'a') + "\n");
  const std::string script = file("home/starts/deep/run.sh", "secret=1\n");
  fs::create_symlink(home, folder / "link");
  fs::create_directory(folder / "other");
  EXPECT_EQ(FilePeek::peek(token, noSecrets), std::string(64, 'a') + "\n");  // no secret folder given

  for (const fs::path& secret : {home, folder / "link"}) {
    for (const fs::path& path :
         {fs::path(token), folder / "link" / "token", folder / "other" / ".." / "home" / "token",
          home / "starts" / ".." / "token", fs::path(script), folder / "link" / "starts" / "deep" / "run.sh",
          home / "starts" / "deep" / ".." / "deep" / "run.sh"}) {
      EXPECT_EQ(FilePeek::peek(path.string(), noSecrets, secret), std::nullopt) << path << " with " << secret;
    }
  }
  // A folder linked from inside the home to outside is outside: the file is where it really is.
  fs::create_symlink(folder / "other", home / "out");
  const std::string outside = file("other/notes", "n");
  EXPECT_EQ(FilePeek::peek((home / "out" / "notes").string(), noSecrets, home), "n");
  EXPECT_EQ(FilePeek::text(token, home), std::nullopt);
  EXPECT_EQ(FilePeek::text(outside, home), "n");
  // A missing home cannot be told apart from anything: nothing is shown.
  EXPECT_EQ(FilePeek::peek(outside, noSecrets, folder / "missing"), std::nullopt);
}

TEST_F(FilePeekTest, NeverPeeksAtAHardLinkToAFileOfTheHubsHomeFolder) {
  const fs::path home = folder / "home";
  fs::create_directories(home / "starts");
  const std::string token = file("home/token", std::string(64, 'a') + "\n");
  const std::string script = file("home/starts/run.sh", "secret=1\n");
  fs::create_directory(folder / "project");
  fs::create_hard_link(token, folder / "project" / "token-copy");
  fs::create_hard_link(script, folder / "project" / "run.sh");
  EXPECT_EQ(FilePeek::peek((folder / "project" / "token-copy").string(), noSecrets, home), std::nullopt);
  EXPECT_EQ(FilePeek::peek((folder / "project" / "run.sh").string(), noSecrets, home), std::nullopt);
  // Hard links among files outside the home are shown as any file is.
  const std::string notes = file("project/notes", "n");
  fs::create_hard_link(notes, folder / "project" / "notes-copy");
  EXPECT_EQ(FilePeek::peek((folder / "project" / "notes-copy").string(), noSecrets, home), "n");
  EXPECT_EQ(FilePeek::peek(notes, noSecrets, home), "n");
}

}  // namespace
}  // namespace velmo
