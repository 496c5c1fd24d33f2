#include "Platform/Cloud/CloudContainer.h"
#include "Platform/Cloud/SqliteCloudDatabase.h"

#include "tests/Support/CloudTestSupport.h"
#include "tests/Support/TemporaryHome.h"
#include "tests/Support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

namespace velmo {
namespace {

namespace fs = std::filesystem;
using testing::cloudError;
using testing::codes;
using testing::record;
using namespace std::string_view_literals;

unsigned mode(const fs::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 ? (status.st_mode & 0777) : 0;
}

std::string pragma(const fs::path& file, const char* sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
  std::string out;
  if (sqlite3_step(statement) == SQLITE_ROW) out = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return out;
}

// Runs the statements on the file as another program would, without this class; SQLite's
// primary result code.
int execute(const fs::path& file, const char* sql) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return rc & 0xff;
}

class SqliteCloudDatabaseTest : public ::testing::Test {
 protected:
  testing::TemporaryHome folder;
  fs::path file = folder / "cloud" / "private" / "db.sqlite";
  SqliteCloudDatabase::Options options(std::size_t pageSize = 200) const { return {file, pageSize}; }
};

TEST_F(SqliteCloudDatabaseTest, KeepsItsRecordsPrivatelyOnDisk) {
  {
    SqliteCloudDatabase db(options());
    db.saveZone("velmo");
    db.modifyRecords("velmo", std::vector{record("req.a", "VelmoAlert", {{"kind", std::string("test")}})}, {});
  }
  EXPECT_EQ(mode(folder / "cloud"), 0700u);
  EXPECT_EQ(mode(file.parent_path()), 0700u);
  EXPECT_EQ(mode(file), 0600u);
  EXPECT_EQ(pragma(file, "PRAGMA journal_mode"), "wal");

  SqliteCloudDatabase reopened(options());
  const auto changes = reopened.recordZoneChanges("velmo", std::nullopt, std::nullopt);
  ASSERT_EQ(changes.changed.size(), 1u);
  EXPECT_EQ(std::get<CloudRecord>(changes.changed[0].result),
            record("req.a", "VelmoAlert", {{"kind", std::string("test")}}));
}

TEST_F(SqliteCloudDatabaseTest, RefusesALinkAnUnknownLayoutAndAFolder) {
  fs::create_directories(file.parent_path());
  const auto other = folder / "elsewhere.sqlite";
  fs::create_symlink(other, file);
  EXPECT_EQ(cloudError([&] { SqliteCloudDatabase db(options()); })->code(), CloudErrorCode::internalError);
  EXPECT_FALSE(fs::exists(other));

  fs::remove(file);
  { SqliteCloudDatabase db(options()); }
  pragma(file, "PRAGMA user_version = 7");
  const auto layout = cloudError([&] { SqliteCloudDatabase db(options()); });
  ASSERT_TRUE(layout);
  EXPECT_THAT(layout->message(), ::testing::HasSubstr("unknown layout"));

  EXPECT_TRUE(cloudError([&] { SqliteCloudDatabase db({folder.path()}); }));
}

// A file of the first layout in which a deleted record and a live one share change 1, as
// another writer could leave it: reading the live record's fields after the deletion, at the
// start of a page, once brought the reader down at every start.
TEST_F(SqliteCloudDatabaseTest, AFileWhoseRecordsShareAChangeNumberOpensAndLosesNothing) {
  fs::create_directories(file.parent_path());
  ASSERT_EQ(execute(file, testing::firstCloudLayout), SQLITE_OK);
  ASSERT_EQ(execute(file,
          "INSERT INTO zones VALUES ('velmo', 1, 3);"
          "INSERT INTO records VALUES ('velmo', 'b', 'VelmoReply', 1, 1), ('velmo', 'c', 'VelmoReply', 1, 0),"
          "  ('velmo', 'a', 'VelmoAlert', 2, 0), ('velmo', 'd', 'VelmoAlert', 3, 0);"
          "INSERT INTO fields VALUES ('velmo', 'a', 'kind', 0, 'test'), ('velmo', 'c', 'keyID', 0, 'k-of-c'),"
          "  ('velmo', 'd', 'kind', 0, 'question');"), SQLITE_OK);

  SqliteCloudDatabase db(options(2));
  // Both records of change 1 move after the last change, in the order of their names, so every
  // reader reads them again; every record keeps its own fields.
  const auto first = db.recordZoneChanges("velmo", std::nullopt, std::nullopt);
  ASSERT_EQ(first.changed.size(), 2u);
  EXPECT_EQ(std::get<CloudRecord>(first.changed[0].result), record("a", "VelmoAlert", {{"kind", std::string("test")}}));
  EXPECT_EQ(std::get<CloudRecord>(first.changed[1].result),
            record("d", "VelmoAlert", {{"kind", std::string("question")}}));
  EXPECT_TRUE(first.moreComing);
  EXPECT_EQ(first.token, ChangeToken(1, 3));
  const auto second = db.recordZoneChanges("velmo", first.token, std::nullopt);
  EXPECT_THAT(second.deleted, ::testing::ElementsAre(CloudZoneChanges::Deletion{"b", "VelmoReply"}));
  ASSERT_EQ(second.changed.size(), 1u);
  EXPECT_EQ(std::get<CloudRecord>(second.changed[0].result),
            record("c", "VelmoReply", {{"keyID", std::string("k-of-c")}}));
  EXPECT_EQ(second.token, ChangeToken(1, 5));
  EXPECT_FALSE(second.moreComing);

  // A token from before still holds and gives the moved records; the next save comes after them.
  const auto since = db.recordZoneChanges("velmo", ChangeToken(1, 3), std::nullopt);
  EXPECT_EQ(since.changed.size() + since.deleted.size(), 2u);
  db.modifyRecords("velmo", std::vector{record("e")}, {});
  EXPECT_EQ(db.recordZoneChanges("velmo", second.token, std::nullopt).token, ChangeToken(1, 6));

  // The file now refuses a shared number; one written past the counter is read once, not in
  // every page, and the next save takes a number after it.
  EXPECT_EQ(execute(file, "INSERT INTO records VALUES ('velmo', 'f', 'VelmoAlert', 6, 0);"), SQLITE_CONSTRAINT);
  ASSERT_EQ(execute(file, "INSERT INTO records VALUES ('velmo', 'g', 'VelmoAlert', 50, 0);"), SQLITE_OK);
  const auto past = db.recordZoneChanges("velmo", ChangeToken(1, 6), std::nullopt);
  ASSERT_EQ(past.changed.size(), 1u);
  EXPECT_EQ(past.changed[0].name, "g");
  EXPECT_TRUE(db.recordZoneChanges("velmo", past.token, std::nullopt).changed.empty());
  EXPECT_EQ(codes(db.modifyRecords("velmo", std::vector{record("h")}, {}).saved),
            (std::map<std::string, int>{{"h", 0}}));
  EXPECT_EQ(pragma(file, "SELECT change FROM records WHERE name = 'h'"), "51");
}

// The bridge and a phone simulator share the file: writers in other processes and a reader
// following the feed by token at the same time. Every change must reach the reader once.
TEST_F(SqliteCloudDatabaseTest, ProcessesShareTheFileWithoutLosingChanges) {
  constexpr int writers = 3;
  constexpr int recordsEach = 40;
  SqliteCloudDatabase reader(options(7));
  reader.saveZone("velmo");

  std::vector<pid_t> children;
  for (int w = 0; w < writers; ++w) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int status = 0;
      try {
        SqliteCloudDatabase db(options());
        for (int i = 0; i < recordsEach; ++i) {
          const auto name = "w" + std::to_string(w) + "." + std::to_string(i);
          const auto result = db.modifyRecords("velmo", std::vector{record(name)}, {});
          if (result.saved.at(0).error) status = 1;
        }
      } catch (...) {
        status = 2;
      }
      ::_exit(status);
    }
    children.push_back(pid);
  }

  std::multiset<std::string> seen;
  std::optional<ChangeToken> token;
  const auto follow = [&] {
    for (bool more = true; more;) {
      auto page = reader.recordZoneChanges("velmo", token, std::nullopt);
      for (const auto& changed : page.changed) seen.insert(changed.name);
      token = page.token;
      more = page.moreComing;
    }
  };
  int running = writers;
  while (running > 0) {
    follow();
    int status = 0;
    const pid_t done = ::waitpid(-1, &status, WNOHANG);
    if (done > 0) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer status " << status;
      --running;
    }
  }
  follow();

  EXPECT_EQ(seen.size(), static_cast<std::size_t>(writers * recordsEach));
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), seen.size());
}

TEST(CloudContainer, FindsTheDatabaseFileBySetting) {
  const std::string id = "iCloud.dev.velmo.app";
  struct Case {
    CloudContainer::Environment environment;
    fs::path file;
  } cases[] = {
      {{{"VELMO_CLOUD_DB", "/tmp/shared.sqlite"}, {"HOME", "/home/u"}}, "/tmp/shared.sqlite"},
      {{{"VELMO_CLOUD_DB", ""}, {"HOME", "/home/u"}}, "/home/u/.local/share/velmo/cloud/" + id + ".sqlite"},
      {{{"XDG_DATA_HOME", "/data"}, {"HOME", "/home/u"}}, "/data/velmo/cloud/" + id + ".sqlite"},
      {{{"XDG_DATA_HOME", "relative"}, {"HOME", "/home/u"}}, "/home/u/.local/share/velmo/cloud/" + id + ".sqlite"},
  };
  for (const auto& c : cases) EXPECT_EQ(CloudContainer::databaseFile(id, c.environment), c.file);

  for (const std::string_view bad : {""sv, ".hidden"sv, "a/b"sv, ".."sv, "iCloud.a b"sv, "x\0y"sv}) {
    const auto error = cloudError([&] { CloudContainer::databaseFile(bad, {{"VELMO_CLOUD_DB", "/tmp/x"}}); });
    ASSERT_TRUE(error) << bad;
    EXPECT_EQ(error->code(), CloudErrorCode::badContainer);
  }
}

}  // namespace
}  // namespace velmo
