/*
 * Builds app folders in a scratch home, seals them and hands them to Updater::live, which answers
 * with an updater or with null and a logged reason. install() lays out the app and launch()
 * describes it with executors that run work at once and a sleep that never fires, so results can
 * be read straight after the call. Hand-over marker, backup and staged build are planted
 * beforehand to show which outcomes read or clear them. The last test runs the relauncher on its
 * own, with real processes.
 */
#include "VelmoMacUI/Updater/AppReplacer.h"
#include "VelmoMacUI/Updater/Updater.h"

#include "VelmoRelease/CodeSeal.h"
#include "VelmoRelease/UpdateChannel.h"
#include "VelmoShared/Coding/Base64.h"
#include "VelmoShared/Crypto/Crypto.h"

#include "tests/Support/Eventually.h"
#include "tests/Support/StrangersListener.h"
#include "tests/Support/TemporaryHome.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <regex>

namespace velmo {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The same seed gives the same key pair each time, so an app sealed with seed 1 verifies against
// publicKeyOf(1) and fails against publicKeyOf(2). The dereference relies on 32 bytes being a
// valid raw key.
Crypto::Ed25519SigningKey keyOf(std::uint8_t seed) {
  std::array<std::uint8_t, 32> bytes{};
  bytes.fill(seed);
  return *Crypto::Ed25519SigningKey::fromRaw(bytes);
}

std::string publicKeyOf(std::uint8_t seed) { return Base64::encode(keyOf(seed).publicKey()); }

// The build is written as a string here, but the updater reports it as the number 138.
const std::string info138 =
    R"({"CFBundleIdentifier":"io.velmodassik.mac","CFBundleShortVersionString":"1.3.0","CFBundleVersion":"138"})";

// The members are public because the case tables' functions get the fixture from outside and
// change it.
class UpdaterLiveTest : public ::testing::Test {
 public:
  // Declared first, as `home` and `channel` are initialised from it.
  testing::TemporaryHome folder;
  fs::path home = folder / "home";
  fs::path channel = folder / "D";
  int terminated = 0;
  std::vector<Updater::Phase> phases;
  // The build's HTTPS channel: a server whose refresh is never asked for here.
  std::function<std::variant<Updater::Remote, std::string>(const fs::path&)> https = [](const fs::path&) {
    // The other alternative, a string, says why there is no server; it is logged after "updater
    // off: ".
    return std::variant<Updater::Remote, std::string>(
        Updater::Remote{"https://updates.example/updates/latest.json", [](std::int64_t, bool, auto) {}});
  };

  // An installed app at `app`, sealed with the key of seed 1 unless told not to.
  void install(const fs::path& app, const std::string& info = info138, bool sealed = true) {
    testing::writeFile(app / "bin/velmod", "elf");
    // Modes are set outright, so they do not depend on the umask of whoever runs the tests.
    fs::permissions(app / "bin/velmod", fs::perms(0755));
    testing::writeFile(app / "share/velmo-dassik/Info.json", info);
    fs::permissions(app / "share/velmo-dassik/Info.json", fs::perms(0644));
    // Sealing comes last because the seal covers the files' contents: a later write to bin/velmod
    // makes verification fail.
    if (sealed) CodeSeal::seal(app, "io.velmodassik.mac", "TEAM42", keyOf(1));
  }

  Updater::Launch launch(const fs::path& app, std::optional<std::string> key = publicKeyOf(1),
                         EnvironmentMap environment = {}) {
    // An empty environment means the named channel folder. A test that wants another source has to
    // pass something harmless such as LANG, or it gets the folder without noticing.
    if (environment.empty()) environment = {{"VELMO_UPDATES_DIR", channel.string()}};
    Updater::Launch out;
    out.app = app;
    out.home = home;
    out.environment = std::move(environment);
    out.sealKey = std::move(key);
    out.team = "TEAM42";
    // Nothing creates this file, so a launch cannot reach the machine's own systemctl through it.
    out.systemctl = folder / "no-systemctl";
    // Both executors run their task on the spot, so the log is complete when live() returns.
    auto inlined = [](Updater::Task task) { task(); };
    out.executors = {inlined, inlined};
    // The callback is never called, so nothing timed happens during a test.
    out.sleep = [](std::chrono::seconds, std::function<void(bool)>) { return std::function<void()>([] {}); };
    out.blocker = [] { return std::nullopt; };
    // These callbacks point into the fixture, so an updater must not outlive it; the tests keep
    // theirs in local variables.
    out.onPhaseChange = [this](const Updater::Phase& phase) { phases.push_back(phase); };
    out.terminate = [this] { ++terminated; };
    // Copied here, so a test that replaces the member has to do it before calling launch().
    out.https = https;
    return out;
  }
  UpdaterPaths paths(const EnvironmentMap& environment) const { return UpdaterPaths::live(home, environment); }
  std::vector<std::string> logged() const {
    std::vector<std::string> texts;
    // Drops the timestamp, which runs up to the first space. In a line without a space, find gives
    // npos, npos + 1 wraps to 0, and the whole line is kept.
    for (const auto& line : testing::lines(home / ".velmo/updater.log")) texts.push_back(line.substr(line.find(' ') + 1));
    return texts;
  }
};

// One reason for staying off. `arrange` fills the app folder, `key` is the public key the launch
// verifies against (none: the build has no seal key), and `line` is the exact log text expected.
struct OffCase {
  std::string name;
  std::string folder;  // the app's, under the test's folder
  std::function<void(UpdaterLiveTest&, const fs::path& app)> arrange;
  std::optional<std::string> key;
  std::string line;
  EnvironmentMap environment{};  // none: the channel is a named folder
};

// The first three cases hold a complete, properly sealed app, so only the folder's name can be
// what rules them out. The later ones use a proper app folder name and break one thing each.
std::vector<OffCase> offCases() {
  const std::string notInstalled = "updater off: not an installed app";
  auto fails = [](std::string reason) { return "updater off: running app fails verification (" + reason + ")"; };
  auto installed = [](UpdaterLiveTest& t, const fs::path& app) { t.install(app); };
  return {
      {"BuildTree", "build", installed, publicKeyOf(1), notInstalled},
      {"SharedPrefix", ".local", installed, publicKeyOf(1), notInstalled},
      {"JustNamedApp", ".app", installed, publicKeyOf(1), notInstalled},
      {"NoInformation", "VelmoDassik.app", [](UpdaterLiveTest&, const fs::path& app) { fs::create_directories(app); },
       publicKeyOf(1), notInstalled},
      {"NoBuild", "VelmoDassik.app",
       [](UpdaterLiveTest& t, const fs::path& app) {
         // The identifier is right, but "1.3" is not a whole build number, so the folder does not
         // count as an installed app.
         t.install(app, R"({"CFBundleIdentifier":"io.velmodassik.mac","CFBundleVersion":"1.3"})");
       },
       publicKeyOf(1), notInstalled},
      {"OtherApp", "VelmoDassik.app",
       [](UpdaterLiveTest& t, const fs::path& app) {
         // Here the build is fine and only the identifier differs.
         t.install(app, R"({"CFBundleIdentifier":"io.other.app","CFBundleVersion":"138"})");
       },
       publicKeyOf(1), notInstalled},
      {"NoSealKey", "VelmoDassik.app", installed, std::nullopt, fails("bad requirement")},
      {"NotSealed", "VelmoDassik.app", [](UpdaterLiveTest& t, const fs::path& app) { t.install(app, info138, false); },
       publicKeyOf(1), fails("not a code bundle")},
      {"OtherKey", "VelmoDassik.app", installed, publicKeyOf(2), fails("signature invalid (-1)")},
      {"Tampered", "VelmoDassik.app",
       [](UpdaterLiveTest& t, const fs::path& app) {
         // Sealed first, changed afterwards. The log tells this apart from a wrong key: -5 here,
         // -1 for "OtherKey".
         t.install(app);
         testing::writeFile(app / "bin/velmod", "elf, changed");
       },
       publicKeyOf(1), fails("signature invalid (-5)")},
      // The HTTPS channel without a server would read an empty mirror for ever.
      {"NoUpdateServer", "VelmoDassik.app",
       [](UpdaterLiveTest& t, const fs::path& app) {
         t.install(app);
         t.https = [](const fs::path&) { return std::variant<Updater::Remote, std::string>("this build names no update server"); };
       },
       publicKeyOf(1), "updater off: this build names no update server", {{"LANG", "C"}}},
      {"NoHTTPSChannel", "VelmoDassik.app",
       [](UpdaterLiveTest& t, const fs::path& app) {
         t.install(app);
         // Having no function at all gives the same line as a function that answers with that
         // reason.
         t.https = nullptr;
       },
       publicKeyOf(1), "updater off: this build names no update server", {{"LANG", "C"}}},
  };
}

class UpdaterLiveOffTest : public UpdaterLiveTest, public ::testing::WithParamInterface<OffCase> {};

// Off or not, the hand-over left by the last installation is carried out first.
TEST_P(UpdaterLiveOffTest, SaysWhyAfterTheHandover) {
  const auto& c = GetParam();
  const fs::path app = folder / c.folder;
  c.arrange(*this, app);
  // Some cases launch with another environment and still have to find this marker, so the test
  // relies on its place not varying with VELMO_UPDATES_DIR.
  const auto environment = EnvironmentMap{{"VELMO_UPDATES_DIR", channel.string()}};
  // With the hub recorded as not enabled, the hand-over has nothing to restart and only logs that
  // it left the hub alone.
  testing::writeFile(paths(environment).handover(), R"({"hubWasEnabled":false})");
  testing::writeFile(paths(environment).backup() / "VelmoDassik.app/bin/velmod", "elf");
  EXPECT_EQ(Updater::live(launch(app, c.key, c.environment)), nullptr);
  EXPECT_THAT(logged(), ElementsAre("hub not enabled; left alone", c.line));
  EXPECT_FALSE(fs::exists(paths(environment).handover()));
  // Only an updater clears what an installation left.
  EXPECT_TRUE(fs::exists(paths(environment).backup()));

  // Every launch says it again, and without a marker says nothing of the hub.
  EXPECT_EQ(Updater::live(launch(app, c.key, c.environment)), nullptr);
  // The log is appended to: two lines from the first launch, then the reason alone from the
  // second, as the marker is gone.
  EXPECT_THAT(logged(), ElementsAre("hub not enabled; left alone", c.line, c.line));
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdaterLiveOffTest, ::testing::ValuesIn(offCases()),
                         [](const auto& info) { return info.param.name; });

// Another user who made the caches folder, may write it, or may swap it from a folder above
// could swap a staged build, the backup or the mirror, or leave a marker: the updater stays off,
// the marker is not read, and nothing left there is removed.
TEST_F(UpdaterLiveTest, ACachesFolderNotOursAloneKeepsTheUpdaterOffAndUnread) {
  // Outside the scratch home, so wiping the home between cases leaves the sealed app intact.
  const fs::path app = folder / "T/VelmoDassik.app";
  install(app);
  const auto p = paths({});
  struct Case {
    std::string what;
    fs::path changed;  // the caches folder or the folder above it
    unsigned mode;
    bool otherOwner;
    std::string why;
  };
  std::vector<Case> cases;
  for (const auto& c : testing::untrustedCases()) cases.push_back({c.why, p.caches, c.mode, c.otherOwner, c.why});
  // The same kinds of fault one level up; the reason then names the folder above as well.
  for (const auto& c : testing::untrustedParentCases()) {
    cases.push_back({"above: " + c.why, p.caches.parent_path(), c.mode, c.otherOwner,
                     "the folder " + p.caches.parent_path().string() + " above it " + c.why});
  }
  for (const auto& c : cases) {
    if (c.otherOwner && ::geteuid() != 0) continue;  // only root gives a folder away
    SCOPED_TRACE(c.what);
    // Drops the previous case's modes, owner and log, so each case starts clean and expects a
    // single line.
    fs::remove_all(home);
    // Writing these files also creates the folders whose mode and owner are changed next, so it
    // has to come first.
    testing::writeFile(p.handover(), R"({"hubWasEnabled":false})");
    testing::writeFile(p.backup() / "VelmoDassik.app/bin/velmod", "elf");
    testing::writeFile(p.staging(139) / "VelmoDassik.app/bin/velmod", "elf");
    ASSERT_EQ(::chmod(c.changed.c_str(), c.mode), 0);
    if (c.otherOwner) {
      ASSERT_EQ(::chown(c.changed.c_str(), testing::strangerID, testing::strangerID), 0);
    }
    EXPECT_EQ(Updater::live(launch(app, publicKeyOf(1), {{"LANG", "C"}})), nullptr);
    // The only line: had the marker been read, "hub not enabled; left alone" would stand before
    // it.
    EXPECT_THAT(logged(), ElementsAre("updater off: the caches folder " + p.caches.string() + " cannot be used: " + c.why));
    EXPECT_TRUE(fs::exists(p.handover()));
    EXPECT_TRUE(fs::exists(p.backup()));
    EXPECT_TRUE(fs::exists(p.staging(139)));
  }
}

TEST_F(UpdaterLiveTest, TheLogsStampIsLocalTimeWithItsOffset) {
  ::setenv("TZ", "Asia/Kolkata", 1);
  ::tzset();
  // Nothing is installed there, so the launch writes one line and stops. The half-hour offset of
  // this zone checks the minutes of the stamp's offset as well as its hours.
  EXPECT_EQ(Updater::live(launch(folder / "build")), nullptr);
  ::unsetenv("TZ");
  ::tzset();
  // Read after the zone is unset, so a failing assertion cannot leave it set for later tests. The
  // raw lines are needed because logged() cuts the stamp off.
  const auto written = testing::lines(home / ".velmo/updater.log");
  ASSERT_EQ(written.size(), 1u);
  EXPECT_TRUE(std::regex_match(written[0], std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+05:30 updater off: not an installed app)")))
      << written[0];
}

// `preference` goes into the launch as its channel preference; `https` tells whether the mirror
// and a remote are expected.
struct SourceCase {
  std::string name;
  std::function<EnvironmentMap(UpdaterLiveTest&)> environment;
  std::optional<std::string> preference;
  bool https;
};

TEST_F(UpdaterLiveTest, AnInstalledSealedAppGetsItsUpdaterAndClearsWhatWasLeft) {
  const fs::path app = folder / "T/VelmoDassik.app";
  install(app);
  const auto environment = EnvironmentMap{{"VELMO_UPDATES_DIR", channel.string()}};
  const auto p = paths(environment);
  testing::writeFile(p.backup() / "VelmoDassik.app/bin/velmod", "elf");
  testing::writeFile(p.staging(139) / "VelmoDassik.app/bin/velmod", "elf");
  // The record of attempted builds has to outlive the clean-up, unlike the backup and the staged
  // build.
  testing::writeFile(p.attempts(), R"({"builds":[139]})");
  auto updater = Updater::live(launch(app));
  ASSERT_NE(updater, nullptr);
  EXPECT_THAT(logged(), ElementsAre("update channel: iCloud Drive", "running 1.3.0 (138); backup removed"));
  EXPECT_FALSE(fs::exists(p.backup()));
  EXPECT_FALSE(fs::exists(p.staging(139)));
  EXPECT_TRUE(fs::exists(p.attempts()));
  EXPECT_EQ(updater->dependencies().paths.channel, channel);
  EXPECT_EQ(updater->dependencies().appURL, app);
  EXPECT_EQ(updater->dependencies().current, (BundleVersion{"1.3.0", 138}));
  // live() only builds the updater; it does not start it.
  EXPECT_FALSE(updater->running());
  updater->setPhase(Updater::Phase{Updater::Phase::Staged{{"1.4.0", 140}}});
  // A single entry shows both that the callback is wired up and that live() itself reported no
  // phase.
  EXPECT_EQ(phases.size(), 1u);
}

TEST_F(UpdaterLiveTest, TheSourceIsTheNamedFolderTheCloudDriveOrTheHTTPSMirror) {
  const fs::path app = folder / "T/VelmoDassik.app";
  install(app, R"({"CFBundleIdentifier":"io.velmodassik.mac","CFBundleVersion":"138"})");
  // A named folder wins even over an "https" preference, the preference is matched whatever its
  // case ("ICLOUD"), and HTTPS is what remains when neither is given.
  const SourceCase cases[] = {
      {"Named", [](UpdaterLiveTest& t) { return EnvironmentMap{{"VELMO_UPDATES_DIR", t.channel.string()}}; }, "https",
       false},
      {"Preferred", [](UpdaterLiveTest&) { return EnvironmentMap{{"LANG", "C"}}; }, "ICLOUD", false},
      {"Neither", [](UpdaterLiveTest&) { return EnvironmentMap{{"LANG", "C"}}; }, std::nullopt, true},
  };
  for (const auto& c : cases) {
    // Removes the previous case's log, so each case sees only its own line.
    fs::remove_all(home / ".velmo");
    auto given = launch(app, publicKeyOf(1), c.environment(*this));
    given.channelPreference = c.preference;
    auto updater = Updater::live(given);
    ASSERT_NE(updater, nullptr) << c.name;
    const auto p = paths(c.environment(*this));
    // defaultFolder also takes the environment, so the one call gives the expected folder for both
    // the named and the preferred case.
    const fs::path expected = c.https ? p.mirror() : UpdateChannel::defaultFolder(home, c.environment(*this));
    EXPECT_EQ(updater->dependencies().paths.channel, expected) << c.name;
    EXPECT_EQ(updater->dependencies().remote.has_value(), c.https) << c.name;
    EXPECT_THAT(logged(), ElementsAre(c.https ? "update channel: https://updates.example/updates/latest.json"
                                              : std::string("update channel: iCloud Drive")))
        << c.name;
    // Without a version the build stands alone.
    EXPECT_EQ(updater->dependencies().current, (BundleVersion{"?", 138})) << c.name;
  }
}

// The relaunch waits for this app's process to go, then starts the app folder's program.
TEST(DetachedRelauncher, StartsTheNewProgramOnceTheOldProcessIsGone) {
  testing::TemporaryHome folder;
  // Quotes, "$" and a space in the folder: a parameter, never part of the script.
  const fs::path app = folder / "it's $HOME \"x\".app";
  testing::writeFile(app / "bin/velmo-dassik", "#!/bin/sh\nprintf '%s\\n%s\\n' \"$0\" \"$#\" > \"$(dirname \"$0\")/started\"\n");
  fs::permissions(app / "bin/velmo-dassik", fs::perms(0755));
  const pid_t gone = ::fork();
  // _exit skips the exit handlers and buffered output that the child copied from the test process.
  if (gone == 0) ::_exit(0);
  // The child has to be reaped: until then its process ID would still exist, and the relauncher
  // would see the old process as present.
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);

  DetachedRelauncher relauncher;
  int terminated = 0;
  // Replaced so that the relaunch counts a termination instead of ending the test process.
  relauncher.terminate = [&] { ++terminated; };
  relauncher.waitsFor = gone;
  relauncher.relaunch(app);
  EXPECT_EQ(terminated, 1);
  // The program starts in a process of its own after relaunch() has returned, so its file is
  // polled for.
  ASSERT_TRUE(testing::eventually([&] { return fs::exists(app / "bin/started"); }, std::chrono::seconds(10)));
  EXPECT_EQ(testing::contents(app / "bin/started"), (app / "bin/velmo-dassik").string() + "\n0\n");
}

}  // namespace
}  // namespace velmo
