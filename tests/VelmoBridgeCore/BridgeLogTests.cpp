/*
 * Runs BridgeLog against a real file in a temporary home and checks the bytes, sizes and
 * permission bits it leaves on disk. A fixed date passed to each write makes the expected lines
 * exact. Rotation is checked by constructing a second log on the same path, since the size limit
 * is looked at on construction and not on write.
 */
#include "VelmoBridgeCore/Log/BridgeLog.h"
#include "VelmoShared/Home/PrivateFile.h"
#include "tests/Support/TemporaryHome.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

namespace velmo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::contents;
using testing::mode;
using testing::writeFile;

const Date march1 = Date(std::chrono::seconds(1'740'816'309));  // 2025-03-01T08:05:09Z

struct BridgeLogTest : ::testing::Test {
  testing::TemporaryHome home;
  fs::path file() const { return home.home() / "bridge.log"; }
};

TEST_F(BridgeLogTest, WritesUTCWholeSecondsAndMakesItsFolderAndFilePrivate) {
  BridgeLog log(file());
  // Checked before any write, so the constructor alone must leave the folder private.
  EXPECT_EQ(mode(home.home()), 0700u);
  // The 999 ms are cut off, not rounded up: 08:05:09.999 is still written as 09.
  log.write("hub connected: pending=1", march1 + 999ms);
  log.write("", march1);
  EXPECT_EQ(contents(file()), "2025-03-01T08:05:09Z hub connected: pending=1\n2025-03-01T08:05:09Z \n");
  EXPECT_EQ(mode(file()), 0600u);

  // The next write has to create the file again, and again as 0600.
  fs::remove(file());
  log.write("back", march1);
  EXPECT_EQ(contents(file()), "2025-03-01T08:05:09Z back\n");
  EXPECT_EQ(mode(file()), 0600u);
}

TEST_F(BridgeLogTest, OnlyALogLargerThanTheLimitIsRotatedAndOnlyAtStart) {
  const fs::path older = home.home() / "bridge.log.1";
  writeFile(older, "oldest\n");
  writeFile(file(), std::string(BridgeLog::maxBytes, 'x'));
  {
    BridgeLog log(file());
    EXPECT_EQ(fs::file_size(file()), BridgeLog::maxBytes) << "exactly the limit stays";
    log.write("more", march1);
    // 20 characters of timestamp, a space, "more" and a newline make 26 bytes.
    EXPECT_EQ(fs::file_size(file()), BridgeLog::maxBytes + 26);
  }
  // The 26 bytes over the limit now make this second log move the file over bridge.log.1, whose
  // "oldest" is lost. No new file exists until the next write.
  BridgeLog log(file());
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(fs::file_size(older), BridgeLog::maxBytes + 26);
  log.write("new", march1);
  EXPECT_EQ(contents(file()), "2025-03-01T08:05:09Z new\n");
  EXPECT_EQ(mode(file()), 0600u);
}

TEST_F(BridgeLogTest, LinesFromManyThreadsStayWhole) {
  BridgeLog log(file());
  const std::string message(200, 'm');
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&] {
      for (int i = 0; i < 100; ++i) log.write(message, march1);
    });
  }
  for (auto& writer : writers) writer.join();
  const std::string expected = "2025-03-01T08:05:09Z " + message + "\n";
  const std::string text = contents(file());
  // 4 threads of 100 lines give 400 lines of 222 bytes. As the lines are all equal, any
  // interleaving shows up as a mismatch at some 222-byte step.
  ASSERT_EQ(text.size(), expected.size() * 400);
  for (std::size_t at = 0; at < text.size(); at += expected.size()) ASSERT_EQ(text.substr(at, expected.size()), expected);
}

TEST_F(BridgeLogTest, AFileThatWillNotOpenIsReplacedAndAnUnwritableFolderLosesTheLine) {
  writeFile(file(), "old\n");
  fs::permissions(file(), fs::perms::owner_read);
  BridgeLog log(file());
  log.write("line", march1);
  // Root may open a read-only file for writing, so the replacement is expected only for other
  // users.
  if (::geteuid() != 0) {
    EXPECT_EQ(contents(file()), "2025-03-01T08:05:09Z line\n");
    EXPECT_EQ(mode(file()), 0600u);
  }
  BridgeLog nowhere(home.path() / "file-not-folder" / "bridge.log");
  writeFile(home.path() / "file-not-folder", "");
  EXPECT_NO_THROW(nowhere.write("lost", march1));
}

TEST_F(BridgeLogTest, AFIFOInPlaceOfTheLogLosesTheLineAtOnce) {
  PrivateFile::makeFolder(home.home());
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  BridgeLog log(file());
  log.write("line", march1);  // would wait for a reader forever if it opened the FIFO for writing
  // symlink_status looks at the entry itself: the FIFO must be left in place, unlike the read-only
  // file above.
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(file())));
}

}  // namespace
}  // namespace velmo
