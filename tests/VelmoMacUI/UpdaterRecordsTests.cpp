/*
 * Checks the small pieces the updater is built on: bundle versions and information, its paths, the
 * choice of update source, the list of attempted builds, the log and the states of iCloud files.
 * Paths and sources are worked out from a home and an environment passed in, so those tests touch
 * no disk; tests that need files write under a TemporaryHome. Bad content is expected to read as
 * nothing rather than throw. The time zone belongs to the whole process, so ZoneScope sets it and
 * puts it back.
 */
#include "VelmoMacUI/Updater/BundleInfo.h"
#include "VelmoMacUI/Updater/BundleVersion.h"
#include "VelmoMacUI/Updater/UbiquitousFiles.h"
#include "VelmoMacUI/Updater/UpdateSource.h"
#include "VelmoMacUI/Updater/UpdaterAttempts.h"
#include "VelmoMacUI/Updater/UpdaterLog.h"
#include "VelmoMacUI/Updater/UpdaterPaths.h"

#include "tests/Support/TemporaryHome.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <numeric>
#include <regex>

namespace velmo {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(BundleVersionTest, DescriptionIsVersionThenBuildInParentheses) {
  EXPECT_EQ((BundleVersion{"1.4.0", 140}).description(), "1.4.0 (140)");
  // Nine thousand million does not fit in 32 bits, so the build has to stay a 64-bit number all
  // the way to the text.
  EXPECT_EQ((BundleVersion{"2.0", 9'000'000'000}).description(), "2.0 (9000000000)");
}

struct BuildCase {
  std::string name;
  std::string value;  // the JSON value of "CFBundleVersion"
  std::optional<std::int64_t> build;
};

class BundleInfoBuildTest : public ::testing::TestWithParam<BuildCase> {};

TEST_P(BundleInfoBuildTest, TheBuildIsOnlyAWholeDecimalText) {
  // The value goes into the JSON as it stands, so each case brings its own quotes: "140" in quotes
  // is a text and gives 140, a bare 140 is a number and gives no build. A bad build must not cost
  // the other two fields.
  const auto info = BundleInfo::decode(R"({"CFBundleIdentifier":"io.velmodassik.mac","CFBundleShortVersionString":"1.4.0",)"
                                       R"("CFBundleVersion":)" + GetParam().value + "}");
  EXPECT_EQ(info.build, GetParam().build);
  EXPECT_EQ(info.identifier, "io.velmodassik.mac");
  EXPECT_EQ(info.version, "1.4.0");
}

// A sign is accepted but a leading blank is not. 9223372036854775807 is the largest 64-bit value;
// one more gives no build instead of wrapping round or stopping at the limit.
INSTANTIATE_TEST_SUITE_P(
    Values, BundleInfoBuildTest,
    ::testing::Values(BuildCase{"Decimal", R"("140")", 140}, BuildCase{"Signed", R"("+7")", 7},
                      BuildCase{"Negative", R"("-3")", -3}, BuildCase{"Dotted", R"("1.4")", std::nullopt},
                      BuildCase{"Number", "140", std::nullopt}, BuildCase{"Empty", R"("")", std::nullopt},
                      BuildCase{"Blank", R"(" 140")", std::nullopt},
                      BuildCase{"Largest", R"("9223372036854775807")", INT64_MAX},
                      BuildCase{"TooLarge", R"("9223372036854775808")", std::nullopt},
                      BuildCase{"Null", "null", std::nullopt}),
    [](const auto& info) { return info.param.name; });

// Fields are read one by one: an identifier of the wrong type is dropped while build 140 beside it
// is kept. Text that is not a whole JSON object gives an empty BundleInfo and no exception.
TEST(BundleInfoTest, ReadsTheAppFoldersFileAndGivesNothingWithoutOne) {
  testing::TemporaryHome app;
  EXPECT_EQ(BundleInfo::read(app.path()), BundleInfo{});
  testing::writeFile(app / "share/velmo-dassik/Info.json", R"({"CFBundleVersion":"140","CFBundleIdentifier":7})");
  EXPECT_EQ(BundleInfo::read(app.path()), (BundleInfo{std::nullopt, std::nullopt, 140}));
  for (const char* text : {"[\"140\"]", "not json", "", "{\"CFBundleVersion\":\"140\""}) {
    testing::writeFile(app / BundleInfo::file, text);
    EXPECT_EQ(BundleInfo::read(app.path()), BundleInfo{}) << text;
  }
}

// A relative XDG_CACHE_HOME is ignored and .cache under the home is used; an absolute one is
// taken, with the bundle identifier added. VELMO_UPDATES_DIR replaces the channel folder whole,
// with nothing added.
TEST(UpdaterPathsTest, LivePathsAreUnderTheUsersHomeWhateverTheHubsHomeSays) {
  const fs::path home = "/home/ana";
  const auto paths = UpdaterPaths::live(home, {{"VELMO_HOME", "/srv/velmo"}, {"XDG_CACHE_HOME", "relative"}});
  EXPECT_EQ(paths.channel, home / "Library/Mobile Documents/com~apple~CloudDocs/Velmo Dassik/Updates");
  EXPECT_EQ(paths.caches, home / ".cache/io.velmodassik.mac");
  EXPECT_EQ(paths.log, home / ".velmo/updater.log");
  EXPECT_EQ(paths.manifest(), paths.channel / "latest.json");
  EXPECT_EQ(paths.staging(141), paths.caches / "staging-141");
  EXPECT_EQ(paths.backup(), paths.caches / "backup");
  EXPECT_EQ(paths.attempts(), paths.caches / "updater-attempts.json");
  EXPECT_EQ(paths.handover(), paths.caches / "hub-handover.json");
  EXPECT_EQ(paths.mirror(), paths.caches / "https-channel");

  const auto elsewhere = UpdaterPaths::live(home, {{"XDG_CACHE_HOME", "/var/cache/ana"}, {"VELMO_UPDATES_DIR", "/srv/u"}});
  EXPECT_EQ(elsewhere.caches, fs::path("/var/cache/ana/io.velmodassik.mac"));
  EXPECT_EQ(elsewhere.channel, fs::path("/srv/u"));
}

struct SourceCase {
  std::string name;
  EnvironmentMap environment;
  std::optional<std::string> preference;
  UpdateSource expected;
};

// The two folders below are built from this one at start-up, so it has to be defined before them.
const fs::path sourceHome = "/home/ana";
const fs::path cloudFolder = sourceHome / "Library/Mobile Documents/com~apple~CloudDocs/Velmo Dassik/Updates";
const fs::path mirrorFolder = sourceHome / ".cache/io.velmodassik.mac/https-channel";

class UpdateSourceTest : public ::testing::TestWithParam<SourceCase> {};

TEST_P(UpdateSourceTest, ChoosesTheNamedFolderThenTheUsersChoiceThenHTTPS) {
  const auto& given = GetParam();
  const std::optional<std::string_view> preference =
      given.preference ? std::optional<std::string_view>(*given.preference) : std::nullopt;
  EXPECT_EQ(UpdateSource::choose(sourceHome, given.environment, preference), given.expected);
}

// A named folder wins even over "https", and is given as an ICloud source wherever it lies; an
// empty name counts as none. The preference ignores case but nothing else: "ICloud" chooses the
// cloud folder, while "icloud " with its trailing blank falls through to HTTPS.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateSourceTest,
    ::testing::Values(
        SourceCase{"NamedFolderWinsOverHTTPS", {{"VELMO_UPDATES_DIR", "/srv/u"}}, "https", {UpdateSource::ICloud{"/srv/u"}}},
        SourceCase{"NamedFolderWithoutPreference", {{"VELMO_UPDATES_DIR", "/srv/u"}}, std::nullopt, {UpdateSource::ICloud{"/srv/u"}}},
        SourceCase{"EmptyNameAndICloudInCapitals", {{"VELMO_UPDATES_DIR", ""}}, "ICloud", {UpdateSource::ICloud{cloudFolder}}},
        SourceCase{"ICloudLowerCase", {}, "icloud", {UpdateSource::ICloud{cloudFolder}}},
        SourceCase{"NoPreference", {}, std::nullopt, {UpdateSource::HTTPS{mirrorFolder}}},
        SourceCase{"OtherText", {}, "icloud ", {UpdateSource::HTTPS{mirrorFolder}}},
        SourceCase{"EmptyText", {}, "", {UpdateSource::HTTPS{mirrorFolder}}},
        SourceCase{"MirrorFollowsTheCachesFolder", {{"XDG_CACHE_HOME", "/c"}}, "https",
                   {UpdateSource::HTTPS{"/c/io.velmodassik.mac/https-channel"}}}),
    [](const auto& info) { return info.param.name; });

class UpdaterAttemptsTest : public ::testing::Test {
 protected:
  testing::TemporaryHome home;
  // Built from home, so it must stay below it. The caches folder does not exist yet, which leaves
  // the first record to create it.
  fs::path file = home / "caches" / "updater-attempts.json";
};

TEST_F(UpdaterAttemptsTest, RecordsOldestFirstAndKeepsTheLastTwenty) {
  EXPECT_THAT(UpdaterAttempts::read(file), IsEmpty());
  UpdaterAttempts::record(file, 138);
  UpdaterAttempts::record(file, 140);
  EXPECT_EQ(testing::contents(file), R"({"builds":[138,140]})");

  // The list starts full with 1 to 20. Recording 99 makes 21 entries, so the oldest, 1, is dropped
  // and 2 to 20 and 99 remain.
  std::vector<std::int64_t> twenty(20);
  std::iota(twenty.begin(), twenty.end(), 1);
  testing::writeFile(file, UpdaterAttempts::encoded(twenty));
  UpdaterAttempts::record(file, 99);
  const auto kept = UpdaterAttempts::read(file);
  ASSERT_EQ(kept.size(), 20u);
  EXPECT_EQ(kept.front(), 2);
  EXPECT_EQ(kept.back(), 99);
}

// One bad entry spoils the whole list: [1,"2"] reads as empty, not as [1]. The next record
// therefore starts a new list holding just its own build. Negative and zero builds are still valid
// entries.
TEST_F(UpdaterAttemptsTest, BadContentReadsEmptyAndTheNextAttemptReplacesIt) {
  for (const char* text : {R"({"builds":"x"})", R"({"builds":[1,"2"]})", R"({"builds":[1.5]})", R"({"other":[1]})",
                           R"({"builds":[9223372036854775808]})", "[1,2]", "not json", ""}) {
    testing::writeFile(file, text);
    EXPECT_THAT(UpdaterAttempts::read(file), IsEmpty()) << text;
    UpdaterAttempts::record(file, 141);
    EXPECT_EQ(testing::contents(file), R"({"builds":[141]})") << text;
  }
  EXPECT_THAT(UpdaterAttempts::decode(R"({"builds":[-1,0,9223372036854775807]})"), ElementsAre(-1, 0, INT64_MAX));
}

TEST_F(UpdaterAttemptsTest, AWriteThatCannotHappenIsDropped) {
  // With a file in the place of its parent folder, the list can be neither created nor read.
  // Recording must swallow that error, since an exception would fail this test.
  testing::writeFile(home / "caches", "a file where the folder should be");
  UpdaterAttempts::record(file, 1);
  EXPECT_THAT(UpdaterAttempts::read(file), IsEmpty());
}

// Sets TZ for one test and puts the zone back after.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    if (const char* was = std::getenv("TZ")) previous_ = was;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ZoneScope() {
    // A zone that was not set is removed again, because an empty TZ does not mean the same as
    // none.
    if (previous_) ::setenv("TZ", previous_->c_str(), 1); else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> previous_;
};

// One instant in three zones: 09:26:53 plus 5:30 is 14:56:53, and less 2:30 is 06:56:53. The half
// hours would show an offset whose minutes were dropped, and UTC is written as Z, not as +00:00.
TEST(UpdaterLogTest, StampsLocalTimeWithItsOffsetOrZ) {
  const auto at = std::chrono::system_clock::from_time_t(1'741'944'413);  // 2025-03-14T09:26:53Z
  {
    ZoneScope zone("Asia/Kolkata");
    const std::string line = UpdaterLog::line("staged 1.4.0 (140)", at);
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+05:30 staged 1\.4\.0 \(140\)\n$)"))) << line;
    EXPECT_EQ(line, "2025-03-14T14:56:53+05:30 staged 1.4.0 (140)\n");
  }
  {
    ZoneScope zone("UTC");
    EXPECT_EQ(UpdaterLog::timestamp(at), "2025-03-14T09:26:53Z");
  }
  {
    ZoneScope zone("America/St_Johns");  // summer time since 9 March: -02:30
    EXPECT_EQ(UpdaterLog::timestamp(at), "2025-03-14T06:56:53-02:30");
  }
}

TEST(UpdaterLogTest, TheFirstLineMakesTheFolderAndLaterLinesAppend) {
  testing::TemporaryHome home;
  ZoneScope zone("UTC");
  const UpdaterLog log{home / ".velmo" / "updater.log"};
  const auto at = std::chrono::system_clock::from_time_t(0);
  log.write("checking", at);
  log.write("staged 1.4.0 (140)", at);
  EXPECT_EQ(testing::contents(log.url), "1970-01-01T00:00:00Z checking\n1970-01-01T00:00:00Z staged 1.4.0 (140)\n");
  struct stat st {};
  ASSERT_EQ(::stat(log.url.c_str(), &st), 0);
  // The log is readable and writable by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Nothing can be written: the line is lost, the caller goes on.
  const UpdaterLog blocked{home / "updater.log" / "inside"};
  fs::create_directories(home / "updater.log");
  // The log's own path is now a directory, so opening it to append fails.
  fs::create_directories(blocked.url);
  blocked.write("lost", at);
  EXPECT_TRUE(fs::is_directory(blocked.url));
}

// The placeholder of latest.json is .latest.json.icloud beside it, and the real file wins when
// both are there. LocalFiles takes no notice of placeholders. A download request can throw for
// ICloudDriveFiles, so its callers must be ready for that; for LocalFiles it does nothing, even
// when the file is missing.
TEST(UbiquitousFilesTest, PresentFilesAreAvailableAndPlaceholdersAreTheirDottedSiblings) {
  testing::TemporaryHome folder;
  const ICloudDriveFiles drive;
  const LocalFiles local;
  EXPECT_EQ(drive.state(folder / "latest.json"), UbiquitousState::missing);
  testing::writeFile(folder / ".latest.json.icloud", "");
  EXPECT_EQ(drive.state(folder / "latest.json"), UbiquitousState::placeholder);
  EXPECT_EQ(local.state(folder / "latest.json"), UbiquitousState::missing);
  testing::writeFile(folder / "latest.json", "{}");
  EXPECT_EQ(drive.state(folder / "latest.json"), UbiquitousState::available);
  EXPECT_EQ(local.state(folder / "latest.json"), UbiquitousState::available);

  EXPECT_THROW(drive.startDownloading(folder / "latest.json"), fs::filesystem_error);
  EXPECT_NO_THROW(local.startDownloading(folder / "nothing.zip"));
}

}  // namespace
}  // namespace velmo
