// What the app does at launch, run by velmo-updater as a program of its own over real files: the
// hub's hand-over left by the last installation, then the updater or the line saying why it
// stays off, with a systemctl that logs its calls.

#include "tests/e2e/InstalledApp.h"
#include "tests/e2e/ReleaseTool.h"
#include "tests/Support/Eventually.h"
#include "VelmoMacUI/Updater/BundleInfo.h"
#include "VelmoMacUI/Updater/Updater.h"
#include "VelmoMacUI/Updater/UpdaterAttempts.h"
#include "VelmoRelease/FileDigest.h"
#include "VelmoShared/Coding/Base64.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

namespace velmo::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

fs::path updaterTool() { return fs::path(VELMO_BINARY_DIR) / "tests/tools/velmo-updater"; }

class UpdaterLaunchTest : public ::testing::Test {
 protected:
  TemporaryHome folder;
  fs::path home = folder / "home";
  fs::path marker = home / ".cache/io.velmodassik.mac/hub-handover.json";

  void SetUp() override {
    // The hub enabled and running; every call logged.
    writeFile(folder / "systemctl", "#!/bin/sh\necho \"$*\" >> \"$(dirname \"$0\")/systemctl.log\"\n"
                                    "case \"$2\" in\n  is-enabled) echo enabled ;;\n  is-active) echo active ;;\nesac\n");
    fs::permissions(folder / "systemctl", fs::perms(0755));
  }

  // The installed app as `version` (`build`) at `app`, its programs cut short.
  static void copyInstalled(const fs::path& app, const std::string& version, const std::string& build) {
    fs::create_directories(app.parent_path());
    fs::copy(installedApp(), app, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    // Sealing reads every byte; the programs' first 64 KiB are as good as all of them here.
    for (const auto& entry : fs::recursive_directory_iterator(app)) {
      if (entry.is_regular_file() && !entry.is_symlink() && entry.file_size() > 65536) fs::resize_file(entry.path(), 65536);
    }
    writeFile(app / "share/velmo-dassik/Info.json", R"({"CFBundleIdentifier":"io.velmodassik.mac","CFBundleShortVersionString":")" +
                                                        version + R"(","CFBundleVersion":")" + build + R"("})");
  }
  // The same, sealed with K.
  void installCopy(const fs::path& app, const std::string& version, const std::string& build) {
    copyInstalled(app, version, build);
    const auto run = runProgram(releaseToolPath(), velmoInput({"seal", app.string(), "--key", (folder / "K").string(), "--team", "TEAM42"}));
    ASSERT_EQ(run.status, 0) << run.err;
  }
  std::string publicKey() const {
    const std::string raw = contents(folder / "pub.raw");
    return Base64::encode(std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()));
  }

  ProgramRun launch(const fs::path& app, std::vector<std::string> more = {}) {
    std::vector<std::string> arguments{"launch", app.string(), "--systemctl", (folder / "systemctl").string()};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return runProgram(updaterTool(), velmoInput(arguments, {{"HOME", home.string()},
                                                            {"XDG_CACHE_HOME", (home / ".cache").string()},
                                                            {"TZ", "Asia/Kolkata"},
                                                            {"VELMO_UPDATES_DIR", (folder / "D").string()}}));
  }
  std::vector<std::string> calls() const {
    return fs::exists(folder / "systemctl.log") ? lines(folder / "systemctl.log") : std::vector<std::string>{};
  }
  std::vector<std::string> logged() const {
    std::vector<std::string> texts;
    for (const auto& line : lines(home / ".velmo/updater.log")) texts.push_back(line.substr(line.find(' ') + 1));
    return texts;
  }
};

TEST_F(UpdaterLaunchTest, TheBuildTreeHandsTheHubOverAndStaysOff) {
  writeFile(marker, R"({"hubWasEnabled":false})");
  const auto run = launch(VELMO_BINARY_DIR);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "off\n");
  EXPECT_THAT(logged(), ElementsAre("hub not enabled; left alone", "updater off: not an installed app"));
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_THAT(calls(), IsEmpty());
  const auto written = lines(home / ".velmo/updater.log");
  EXPECT_TRUE(std::regex_match(written.back(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+05:30 updater off: not an installed app)")))
      << written.back();
}

TEST_F(UpdaterLaunchTest, AnInstalledSealedAppKeepsAnUnchangedRunningHub) {
  makeKeyPair(folder.path());
  ASSERT_FALSE(HasFatalFailure());
  const fs::path app = folder / "T/VelmoDassik.app";
  installCopy(app, "1.3.0", "138");
  ASSERT_FALSE(HasFatalFailure());
  const std::string key = publicKey();
  const auto digest = runScript(folder.path(), "sha256sum T/VelmoDassik.app/bin/velmod | cut -d' ' -f1");
  ASSERT_EQ(digest.status, 0) << digest.err;
  EXPECT_EQ(digest.out, FileDigest::sha256(app / "bin/velmod") + "\n");
  writeFile(marker, R"({"velmodSHA256":")" + digest.out.substr(0, 64) + R"(","hubWasEnabled":true})");

  const auto run = launch(app, {"--key", key, "--team", "TEAM42"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "updater\n");
  EXPECT_THAT(logged(), ElementsAre("hub kept (velmod unchanged)", "update channel: iCloud Drive"));
  EXPECT_THAT(calls(), ElementsAre("--user is-enabled io.velmodassik.hub.service",
                                   "--user is-active io.velmodassik.hub.service"));
  EXPECT_FALSE(fs::exists(marker));

  // Without the build's key the same app stays off.
  const auto keyless = launch(app);
  EXPECT_EQ(keyless.out, "off\n");
  EXPECT_EQ(logged().back(), "updater off: running app fails verification (bad requirement)");
}

// An update from start to end, as the app runs it but in this process, since the app takes its
// seal key from its build alone: 1.3.0 (138) installed at T, 1.4.0 (140) made and sealed at S and
// published into D, a hub unit registered from S's archive. Held back by a pending request, then
// installed; the relaunch starts T's program, and the next launch hands the hub over.
TEST_F(UpdaterLaunchTest, AnUpdateInstallsRelaunchesAndHandsTheHubOver) {
  makeKeyPair(folder.path());
  ASSERT_FALSE(HasFatalFailure());
  const fs::path app = folder / "T/VelmoDassik.app", made = folder / "S/VelmoDassik.app";
  installCopy(app, "1.3.0", "138");
  ASSERT_FALSE(HasFatalFailure());
  copyInstalled(made, "1.4.0", "140");
  // A velmod of its own, and a program that says where it was started from.
  writeFile(made / "bin/velmod", "velmod 140");
  writeFile(made / "bin/velmo-dassik", "#!/bin/sh\nprintf '%s\\n' \"$0\" > \"$(dirname \"$0\")/../../relaunched\"\n");
  fs::permissions(made / "bin/velmo-dassik", fs::perms(0755));
  const auto released = runScript(folder.path(), R"sh(
    "$VELMO_RELEASE" seal S/VelmoDassik.app --key K --team TEAM42 > /dev/null
    cd S && zip -qry ../VelmoDassik.zip VelmoDassik.app && cd ..
    "$VELMO_RELEASE" publish --zip VelmoDassik.zip --version 1.4.0 --build 140 --folder D > /dev/null
  )sh");
  ASSERT_EQ(released.status, 0) << released.err;
  const fs::path unit = home / ".config/systemd/user/io.velmodassik.hub.service";
  writeFile(unit, "[Service]\nExecStart=\"" + (made / "bin/velmod").string() + "\"\n[Install]\nWantedBy=default.target\n");

  std::optional<std::string> pending = "1 pending request";
  int quits = 0;
  Updater::Launch given;
  given.app = app;
  given.home = home;
  given.environment = {{"VELMO_UPDATES_DIR", (folder / "D").string()}, {"XDG_CACHE_HOME", (home / ".cache").string()}};
  given.sealKey = publicKey();
  given.team = "TEAM42";
  given.systemctl = folder / "systemctl";
  auto inlined = [](Updater::Task task) { task(); };
  given.executors = {inlined, inlined};
  given.sleep = [](std::chrono::seconds, std::function<void(bool)>) { return std::function<void()>([] {}); };
  given.blocker = [&] { return pending; };
  given.terminate = [&] { ++quits; };
  auto updater = Updater::live(std::move(given));
  ASSERT_NE(updater, nullptr);
  std::vector<Updater::CheckResult> results;
  updater->checkNow([&](const Updater::CheckResult& result) { results.push_back(result); });
  EXPECT_EQ(logged().back(), "install postponed: 1 pending request");
  EXPECT_EQ(BundleInfo::read(app).build, 138);

  pending.reset();
  updater->checkNow([&](const Updater::CheckResult& result) { results.push_back(result); });
  EXPECT_EQ(results.size(), 2u);
  EXPECT_EQ(logged().back(), "installed 1.4.0 (140); relaunching");
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(BundleInfo::read(app).build, 140);
  EXPECT_EQ(contents(home / ".cache/io.velmodassik.mac/updater-attempts.json"), R"({"builds":[140]})");
  // This process stays, so the relaunch waits its 10 s out, then starts T's program.
  ASSERT_TRUE(eventually([&] { return fs::exists(folder / "T/relaunched"); }, std::chrono::seconds(20)));
  EXPECT_EQ(contents(folder / "T/relaunched"), (app / "bin/velmo-dassik").string() + "\n");

  // The new build's launch: the hub restarted for its new velmod, its unit pointed at T first.
  const auto run = launch(app, {"--key", publicKey(), "--team", "TEAM42"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto texts = logged();
  EXPECT_THAT(std::vector<std::string>(texts.end() - 3, texts.end()),
              ElementsAre("hub restarted (velmod changed)", "update channel: iCloud Drive",
                          "running 1.4.0 (140); backup removed"));
  EXPECT_THAT(contents(unit), ::testing::HasSubstr("\nExecStart=\"" + (app / "bin/velmod").string() + "\"\n"));
  EXPECT_FALSE(fs::exists(home / ".cache/io.velmodassik.mac/backup"));
  EXPECT_THAT(calls(), ::testing::Contains("--user restart io.velmodassik.hub.service"));
}

}  // namespace
}  // namespace velmo::testing
