#include "VelmoMacUI/Updater/Updater.h"

#include "VelmoMacUI/Updater/HTTPSUpdateChannel.h"
#include "VelmoMacUI/Updater/UbiquitousFiles.h"
#include "VelmoMacUI/Updater/UpdateRejection.h"
#include "VelmoMacUI/Updater/UpdaterAttempts.h"
#include "VelmoRelease/FileDigest.h"
#include "VelmoRelease/UpdateManifest.h"
#include "Platform/Time/ManualClock.h"

#include "tests/Support/TemporaryHome.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <optional>

namespace velmo {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using Result = Updater::CheckResult;
using Phase = Updater::Phase;

const std::string infoOf140 =
    R"({"CFBundleIdentifier":"io.velmodassik.mac","CFBundleShortVersionString":"1.4.0","CFBundleVersion":"140"})";

// The channel folder's files as they stand, but any file can be told to look like a cloud
// placeholder, and downloads can be refused.
struct FakeFiles final : UbiquitousFiles {
  mutable int asked = 0;
  std::map<fs::path, UbiquitousState> overridden;
  bool refusesDownload = false;
  mutable std::vector<fs::path> downloads;

  UbiquitousState state(const fs::path& file) const override {
    ++asked;
    if (auto it = overridden.find(file); it != overridden.end()) return it->second;
    return LocalFiles{}.state(file);
  }
  void startDownloading(const fs::path& file) const override {
    downloads.push_back(file);
    if (refusesDownload) throw fs::filesystem_error("refused", file, std::make_error_code(std::errc::not_supported));
  }
};

// Lays out a tree of files into the staging folder, as if the archive held it.
struct FakeUnpacker final : Unpacker {
  std::map<std::string, std::string> tree{{"VelmoDassik.app/share/velmo-dassik/Info.json", infoOf140}};
  bool fails = false;
  mutable int runs = 0;
  void unpack(const fs::path&, const fs::path& into) const override {
    ++runs;
    if (fails) throw std::runtime_error("bad archive");
    for (const auto& [name, text] : tree) testing::writeFile(into / name, text);
  }
};

struct FakeVerifier final : UpdateVerifier {
  std::optional<std::string> rejection;
  bool throwsOther = false;
  mutable std::vector<fs::path> verified;
  void verify(const fs::path& app) const override {
    verified.push_back(app);
    if (rejection) throw UpdateRejection(*rejection);
    if (throwsOther) throw std::runtime_error("disk on fire");
  }
};

// Sleeps end only when the test says so.
struct FakeSleep {
  struct Sleeping {
    std::chrono::seconds span;
    std::function<void(bool)> done;
    bool cancelled = false;
  };
  std::vector<std::shared_ptr<Sleeping>> sleeps;

  Updater::Sleep sleep() {
    return [this](std::chrono::seconds span, std::function<void(bool)> done) {
      auto sleeping = std::make_shared<Sleeping>(Sleeping{span, std::move(done)});
      sleeps.push_back(sleeping);
      return [sleeping] {
        sleeping->cancelled = true;
        if (auto done = std::exchange(sleeping->done, nullptr)) done(false);
      };
    };
  }
  std::vector<std::chrono::seconds> spans() const {
    std::vector<std::chrono::seconds> spans;
    for (const auto& sleeping : sleeps) spans.push_back(sleeping->span);
    return spans;
  }
  void wake() {
    if (auto done = std::exchange(sleeps.back()->done, nullptr)) done(true);
  }
};

// The work and the main thread as two queues that the test runs.
struct Queues {
  std::deque<Updater::Task> work, main;
  Updater::Executors executors() {
    return {[this](Updater::Task task) { work.push_back(std::move(task)); },
            [this](Updater::Task task) { main.push_back(std::move(task)); }};
  }
  void settle() {
    while (!work.empty() || !main.empty()) {
      auto& queue = work.empty() ? main : work;
      auto task = std::move(queue.front());
      queue.pop_front();
      task();
    }
  }
};

class UpdaterTest : public ::testing::Test {
 public:
  testing::TemporaryHome home;
  ManualClock clock;
  Queues queues;
  FakeSleep sleeper;
  std::shared_ptr<FakeFiles> files = std::make_shared<FakeFiles>();
  std::shared_ptr<FakeUnpacker> unpacker = std::make_shared<FakeUnpacker>();
  std::shared_ptr<FakeVerifier> verifier = std::make_shared<FakeVerifier>();
  UpdaterPaths paths{home / "channel", home / "caches", home / "updater.log"};
  std::vector<Phase> phases;
  std::optional<Updater::Install> install;
  std::optional<Updater::Refresh> remote;
  std::shared_ptr<Updater> updater;

  void SetUp() override { fs::create_directories(paths.channel); }

  Updater& made() {
    if (!updater) {
      updater = Updater::make({paths, home / "VelmoDassik.app", BundleVersion{"1.3.0", 138}, files, verifier, unpacker,
                               [this] { return clock.date(); }, sleeper.sleep(), UpdaterLog{paths.log}, remote,
                               install ? *install : Updater::Install{}},
                              queues.executors());
      updater->onPhaseChange = [this](const Phase& phase) { phases.push_back(phase); };
    }
    return *updater;
  }

  // Publishes an archive of `zipBytes` for the build and names it in latest.json.
  UpdateManifest publish(std::int64_t build = 140, std::string version = "1.4.0", std::string zipBytes = "zip bytes") {
    UpdateManifest manifest{version, build, UpdateManifest::zipName(version, build), ""};
    testing::writeFile(paths.channel / manifest.file, zipBytes);
    manifest.sha256 = FileDigest::sha256(paths.channel / manifest.file);
    testing::writeFile(paths.manifest(), manifest.encoded());
    return manifest;
  }

  Result check(bool force = false) {
    std::optional<Result> result;
    made().check(force, [&](Result r) { result = std::move(r); });
    queues.settle();
    EXPECT_TRUE(result) << "the check never ended";
    return result.value_or(Result{Result::UpToDate{}});
  }

  // The log's texts, without their stamps.
  std::vector<std::string> logged() const {
    std::vector<std::string> texts;
    for (const auto& line : testing::lines(paths.log)) texts.push_back(line.substr(line.find(' ') + 1));
    return texts;
  }
};

Result staged140() { return {Result::Staged{{"1.4.0", 140}}}; }
Result rejected(std::string reason) { return {Result::Rejected{std::move(reason)}}; }

struct CheckCase {
  std::string name;
  std::function<void(UpdaterTest&)> arrange;
  Result result;
  std::vector<std::string> lines;
  bool stagingLeft = false;
};

// Each case's channel, files and fakes, the result and the log's exact lines.
std::vector<CheckCase> checkCases() {
  const std::string found = "found build 140 (current 138)";
  auto reject = [](std::string reason) { return "build 140 rejected: " + reason; };
  return {
      {"Staged", [](UpdaterTest& t) { t.publish(); }, staged140(), {found, "staged 1.4.0 (140)"}, true},
      {"NoManifest", [](UpdaterTest&) {}, {Result::NoChannel{}}, {}},
      {"ManifestNotJSON", [](UpdaterTest& t) { testing::writeFile(t.paths.manifest(), "{\"build\":"); },
       rejected("latest.json unreadable"), {"latest.json unreadable"}},
      {"SameBuild", [](UpdaterTest& t) { t.publish(138, "1.3.0"); }, {Result::UpToDate{}}, {}},
      {"OlderBuild", [](UpdaterTest& t) { t.publish(12, "0.9"); }, {Result::UpToDate{}}, {}},
      {"AlreadyTried",
       [](UpdaterTest& t) {
         t.publish();
         UpdaterAttempts::record(t.paths.attempts(), 140);
       },
       {Result::AlreadyTried{140}}, {}},
      {"ManifestPlaceholder",
       [](UpdaterTest& t) { t.files->overridden[t.paths.manifest()] = UbiquitousState::placeholder; },
       {Result::WaitingForDownload{}}, {"waiting for iCloud to download latest.json"}},
      {"ManifestDownloadRefused",
       [](UpdaterTest& t) {
         t.files->overridden[t.paths.manifest()] = UbiquitousState::placeholder;
         t.files->refusesDownload = true;
       },
       {Result::WaitingForDownload{}}, {"iCloud download of latest.json refused"}},
      {"ZipPlaceholder",
       [](UpdaterTest& t) {
         const auto manifest = t.publish();
         t.files->overridden[t.paths.channel / manifest.file] = UbiquitousState::placeholder;
       },
       {Result::WaitingForDownload{}}, {"waiting for iCloud to download VelmoDassik-1.4.0-140.zip"}},
      {"ZipNotSynced",
       [](UpdaterTest& t) { fs::remove(t.paths.channel / t.publish().file); },
       {Result::WaitingForDownload{}}, {"build 140 announced; zip not synced yet"}},
      {"UnsafeFileName",
       [](UpdaterTest& t) {
         auto manifest = t.publish();
         manifest.file = "../VelmoDassik-1.4.0-140.zip";
         testing::writeFile(t.paths.manifest(), manifest.encoded());
       },
       rejected("bad file name"), {reject("bad file name")}},
      {"UppercaseDigest",
       [](UpdaterTest& t) {
         auto manifest = t.publish();
         std::transform(manifest.sha256.begin(), manifest.sha256.end(), manifest.sha256.begin(), ::toupper);
         testing::writeFile(t.paths.manifest(), manifest.encoded());
       },
       staged140(), {found, "staged 1.4.0 (140)"}, true},
      {"DigestMismatch",
       [](UpdaterTest& t) { testing::writeFile(t.paths.channel / t.publish().file, "other bytes"); },
       rejected("sha256 mismatch"), {found, reject("sha256 mismatch")}},
      {"UnzipFailed", [](UpdaterTest& t) { t.publish(), t.unpacker->fails = true; }, rejected("unzip failed"),
       {found, reject("unzip failed")}},
      {"TwoApps",
       [](UpdaterTest& t) {
         t.publish();
         t.unpacker->tree["Other.app/x"] = "x";
       },
       rejected("expected one app in zip, found 2"), {found, reject("expected one app in zip, found 2")}},
      {"NoApp",
       [](UpdaterTest& t) {
         t.publish();
         t.unpacker->tree = {{"README", "x"}};
       },
       rejected("expected one app in zip, found 0"), {found, reject("expected one app in zip, found 0")}},
      {"WrongIdentifier",
       [](UpdaterTest& t) {
         t.publish();
         t.unpacker->tree = {{"VelmoDassik.app/share/velmo-dassik/Info.json",
                              R"({"CFBundleIdentifier":"io.other","CFBundleVersion":"140"})"}};
       },
       rejected("wrong bundle id"), {found, reject("wrong bundle id")}},
      {"NoInfo",
       [](UpdaterTest& t) {
         t.publish();
         t.unpacker->tree = {{"VelmoDassik.app/bin/velmod", "elf"}};
       },
       rejected("wrong bundle id"), {found, reject("wrong bundle id")}},
      {"BuildMismatchSameVersion",
       [](UpdaterTest& t) {
         t.publish();
         t.unpacker->tree = {{"VelmoDassik.app/share/velmo-dassik/Info.json",
                              R"({"CFBundleIdentifier":"io.velmodassik.mac","CFBundleShortVersionString":"1.4.0",)"
                              R"("CFBundleVersion":"141"})"}};
       },
       rejected("build mismatch"), {found, reject("build mismatch")}},
      {"VerifierRejects",
       [](UpdaterTest& t) {
         t.publish();
         t.verifier->rejection = "signature invalid (-4)";
       },
       rejected("signature invalid (-4)"), {found, reject("signature invalid (-4)")}},
      {"VerifierFails",
       [](UpdaterTest& t) {
         t.publish();
         t.verifier->throwsOther = true;
       },
       rejected("verification failed"), {found, reject("verification failed")}},
  };
}

class UpdaterCheckCases : public UpdaterTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(UpdaterCheckCases, ResultLinesAndStagingFolder) {
  GetParam().arrange(*this);
  EXPECT_EQ(check(), GetParam().result);
  EXPECT_THAT(logged(), ElementsAreArray(GetParam().lines));
  EXPECT_EQ(fs::exists(paths.staging(140)), GetParam().stagingLeft);
  const bool staged = std::holds_alternative<Result::Staged>(GetParam().result.value);
  const Phase expected = staged ? Phase{Phase::Staged{BundleVersion{"1.4.0", 140}}} : Phase{Phase::Idle{}};
  EXPECT_EQ(updater->phase(), expected);
  EXPECT_EQ(updater->stagedApp(), staged ? std::optional(paths.staging(140) / "VelmoDassik.app") : std::nullopt);
  // The same check again: a staged build is not unpacked again, and a lone line such as
  // "latest.json unreadable" is not repeated; a rejection after "found" is said again.
  const int runs = unpacker->runs;
  EXPECT_EQ(check(), GetParam().result);
  auto again = GetParam().lines;
  if (!staged && again.size() > 1) again.insert(again.end(), GetParam().lines.begin(), GetParam().lines.end());
  EXPECT_THAT(logged(), ElementsAreArray(again));
  if (staged) {
    EXPECT_EQ(unpacker->runs, runs);
  }
}

INSTANTIATE_TEST_SUITE_P(Channel, UpdaterCheckCases, ::testing::ValuesIn(checkCases()),
                         [](const auto& info) { return info.param.name; });

TEST_F(UpdaterTest, StagingStartsFromAFreshPrivateFolder) {
  publish();
  testing::writeFile(paths.staging(140) / "Stale.app/x", "left by an earlier run");
  EXPECT_EQ(check(), staged140());
  EXPECT_EQ(testing::mode(paths.staging(140)), 0700u);
  EXPECT_FALSE(fs::exists(paths.staging(140) / "Stale.app"));

  // A file where the folder should be cannot be replaced by one.
  publish(141, "1.4.1");
  fs::remove_all(paths.caches);
  testing::writeFile(paths.caches, "not a folder");
  EXPECT_EQ(check(), rejected("cannot create staging"));
}

TEST_F(UpdaterTest, AlreadyTriedHoldsForAForcedCheckToo) {
  publish();
  UpdaterAttempts::record(paths.attempts(), 140);
  EXPECT_EQ(check(true), (Result{Result::AlreadyTried{140}}));
  EXPECT_EQ(unpacker->runs, 0);
}

TEST_F(UpdaterTest, WhileInstallingACheckReadsNothing) {
  publish();
  made().setPhase(Phase{Phase::Installing{{"1.4.0", 140}}});
  EXPECT_EQ(check(), (Result{Result::UpToDate{}}));
  EXPECT_EQ(files->asked, 0);
  EXPECT_THAT(logged(), IsEmpty());
}

TEST_F(UpdaterTest, ADeletedStagedAppIsStagedAgain) {
  publish();
  ASSERT_EQ(check(), staged140());
  fs::remove_all(paths.staging(140));
  EXPECT_EQ(check(), staged140());
  EXPECT_EQ(unpacker->runs, 2);
  EXPECT_TRUE(fs::exists(paths.staging(140) / "VelmoDassik.app"));
}

TEST_F(UpdaterTest, ARejectedNewerBuildDropsTheStagedOneButKeepsItsFolder) {
  publish();
  ASSERT_EQ(check(), staged140());
  publish(141, "1.4.1");
  unpacker->tree = {{"VelmoDassik.app/share/velmo-dassik/Info.json",
                     R"({"CFBundleIdentifier":"io.velmodassik.mac","CFBundleVersion":"141"})"}};
  verifier->rejection = "signature invalid (-1)";
  EXPECT_EQ(check(), rejected("signature invalid (-1)"));
  EXPECT_THAT(phases, ElementsAre(Phase{Phase::Staged{{"1.4.0", 140}}}, Phase{Phase::Idle{}}));
  EXPECT_EQ(updater->stagedApp(), std::nullopt);
  EXPECT_TRUE(fs::exists(paths.staging(140) / "VelmoDassik.app"));
  EXPECT_FALSE(fs::exists(paths.staging(141)));
  EXPECT_EQ(logged().back(), "build 141 rejected: signature invalid (-1)");
}

TEST_F(UpdaterTest, ThePhaseSetterTellsOnlyOfChanges) {
  const Phase staged{Phase::Staged{{"1.4.0", 140}}};
  made().setPhase(Phase{Phase::Idle{}});
  updater->setPhase(staged);
  updater->setPhase(staged);
  updater->setPhase(Phase{Phase::Staged{{"1.4.0", 141}}});
  updater->setPhase(Phase{Phase::Installing{{"1.4.0", 141}}});
  EXPECT_THAT(phases, ElementsAre(staged, Phase{Phase::Staged{{"1.4.0", 141}}}, Phase{Phase::Installing{{"1.4.0", 141}}}));
}

TEST_F(UpdaterTest, TheLineFilterDropsOnlyARepeatOfTheLastLine) {
  for (const char* line : {"a", "a", "b", "a", "b", "b"}) made().note(line);
  EXPECT_THAT(logged(), ElementsAre("a", "b", "a", "b"));
  clock.advance(std::chrono::hours(1));
  updater->note("c");
  EXPECT_THAT(testing::lines(paths.log).back(), ::testing::StartsWith(UpdaterLog::timestamp(clock.date())));
}

TEST_F(UpdaterTest, TheHTTPSChannelDecidesBeforeTheMirrorIsRead) {
  struct Row {
    HTTPSRefreshOutcome outcome;
    Result result;
    std::vector<std::string> lines;
  };
  const std::vector<Row> rows = {
      {{HTTPSRefreshOutcome::Rejected{"bad signature"}}, rejected("bad signature"), {"public channel: bad signature"}},
      {{HTTPSRefreshOutcome::UpToDate{}}, {Result::UpToDate{}}, {}},
      {{HTTPSRefreshOutcome::Skipped{}}, staged140(), {"found build 140 (current 138)", "staged 1.4.0 (140)"}},
      {{HTTPSRefreshOutcome::Ready{140}}, staged140(), {"found build 140 (current 138)", "staged 1.4.0 (140)"}},
  };
  for (const auto& row : rows) {
    testing::TemporaryHome other;
    paths = {other / "mirror", other / "caches", other / "updater.log"};
    fs::create_directories(paths.channel);
    publish();
    std::vector<std::pair<std::int64_t, bool>> asked;
    remote = [&](std::int64_t build, bool force, std::function<void(const HTTPSRefreshOutcome&)> done) {
      asked.emplace_back(build, force);
      queues.main.push_back([done, outcome = row.outcome] { done(outcome); });
    };
    updater.reset();
    EXPECT_EQ(check(true), row.result);
    EXPECT_THAT(asked, ElementsAre(std::pair<std::int64_t, bool>{138, true}));
    EXPECT_THAT(logged(), ElementsAreArray(row.lines));
  }
}

TEST_F(UpdaterTest, ACheckAskedForDuringAnotherWaitsForIt) {
  publish();
  std::vector<Result> results;
  made().check(false, [&](Result r) { results.push_back(r); });
  updater->check(true, [&](Result r) { results.push_back(r); });
  // Only one staging at a time: the first is unpacking, the second has not begun.
  ASSERT_EQ(queues.work.size(), 1u);
  queues.settle();
  EXPECT_THAT(results, ElementsAre(staged140(), staged140()));
  EXPECT_EQ(unpacker->runs, 1);
}

TEST_F(UpdaterTest, TheLoopChecksAtOnceThenSleepsByPhaseAndStopsOnCancel) {
  int installs = 0;
  install = [&](Updater&, std::function<void()> done) {
    ++installs;
    done();
  };
  made().start();
  made().start();
  queues.settle();
  EXPECT_EQ(sleeper.spans(), (std::vector<std::chrono::seconds>{Updater::checkInterval}));
  EXPECT_EQ(installs, 1);
  publish();
  sleeper.wake();
  queues.settle();
  EXPECT_EQ(updater->phase(), (Phase{Phase::Staged{{"1.4.0", 140}}}));
  EXPECT_EQ(sleeper.spans(), (std::vector<std::chrono::seconds>{Updater::checkInterval, Updater::installRetry}));

  updater->stop();
  EXPECT_TRUE(sleeper.sleeps.back()->cancelled);
  EXPECT_FALSE(updater->running());
  queues.settle();
  EXPECT_EQ(installs, 2);

  // Started again, it checks at once.
  updater->start();
  queues.settle();
  EXPECT_EQ(installs, 3);
  EXPECT_EQ(sleeper.sleeps.size(), 3u);
}

TEST_F(UpdaterTest, TheLoopHoldsTheUpdaterWeakly) {
  made().start();
  queues.settle();
  ASSERT_EQ(sleeper.sleeps.size(), 1u);
  std::weak_ptr<Updater> weak = updater;
  updater.reset();
  EXPECT_TRUE(weak.expired());
  sleeper.wake();
  queues.settle();
  EXPECT_EQ(sleeper.sleeps.size(), 1u);
}

TEST_F(UpdaterTest, CheckNowInstallsWhatItStaged) {
  std::vector<BundleVersion> installed;
  install = [&](Updater& u, std::function<void()> done) {
    if (const auto* staged = std::get_if<Phase::Staged>(&u.phase().value)) installed.push_back(staged->version);
    done();
  };
  std::optional<Result> result;
  made().checkNow([&](Result r) { result = r; });
  queues.settle();
  EXPECT_EQ(result, (Result{Result::NoChannel{}}));
  EXPECT_THAT(installed, IsEmpty());
  publish();
  made().checkNow([&](Result r) { result = r; });
  queues.settle();
  EXPECT_EQ(result, staged140());
  EXPECT_THAT(installed, ElementsAre(BundleVersion{"1.4.0", 140}));
}

}  // namespace
}  // namespace velmo
