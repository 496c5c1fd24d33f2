/*
 * Drives Updater through checking, staging, installing, rolling back and relaunching, with no
 * threads, real waiting or network. Fakes decide what the archive holds and whether verifying,
 * downloading or swapping fails, while the channel, the caches and the log are real files under a
 * temporary home. The fixture builds the updater on first use, so a test arranges its channel and
 * hooks first. Updater's tasks then wait in Queues until settle() runs them, which fixes their
 * order. Install tests stage a build through an ordinary check before they install it, and
 * outcomes are judged by result, log lines, phase and the folders left behind.
 */
#include "VelmoMacUI/Updater/Updater.h"

#include "Platform/System/FolderExchange.h"
#include "VelmoMacUI/Updater/BundleInfo.h"
#include "tests/VelmoMacUI/FakeRunner.h"

#include "VelmoMacUI/Updater/HTTPSUpdateChannel.h"
#include "VelmoMacUI/Updater/UbiquitousFiles.h"
#include "VelmoMacUI/Updater/UpdateRejection.h"
#include "VelmoMacUI/Updater/UpdaterAttempts.h"
#include "VelmoRelease/FileDigest.h"
#include "VelmoRelease/UpdateManifest.h"
#include "Platform/Time/ManualClock.h"

#include "tests/Support/StrangersListener.h"
#include "tests/Support/TemporaryHome.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <functional>
#include <map>
#include <optional>

namespace velmo {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using Result = Updater::CheckResult;
using Phase = Updater::Phase;

// Agrees with what publish() announces by default, so a test that changes nothing ends with the
// build staged.
const std::string infoOf140 =
    R"({"CFBundleIdentifier":"io.velmodassik.mac","CFBundleShortVersionString":"1.4.0","CFBundleVersion":"140"})";

// The channel folder's files as they stand, but any file can be told to look like a cloud
// placeholder, and downloads can be refused.
struct FakeFiles final : UbiquitousFiles {
  // Counts state queries, which lets a test prove that a check never looked at the channel. It is
  // mutable because the interface's methods are const.
  mutable int asked = 0;
  // Looked up by exact path, so a test must spell the key as the updater builds it: the channel
  // folder joined with the file's name.
  std::map<fs::path, UbiquitousState> overridden;
  bool refusesDownload = false;
  mutable std::vector<fs::path> downloads;

  UbiquitousState state(const fs::path& file) const override {
    ++asked;
    if (auto it = overridden.find(file); it != overridden.end()) return it->second;
    return LocalFiles{}.state(file);
  }
  void startDownloading(const fs::path& file) const override {
    // Noted before the refusal, so a refused request is recorded too.
    downloads.push_back(file);
    if (refusesDownload) throw fs::filesystem_error("refused", file, std::make_error_code(std::errc::not_supported));
  }
};

// Lays out a tree of files into the staging folder, as if the archive held it.
struct FakeUnpacker final : Unpacker {
  // Names are relative to the staging folder. Files are only added and nothing is cleared first,
  // so leftovers of an earlier run would stay beside the new app.
  std::map<std::string, std::string> tree{{"VelmoDassik.app/share/velmo-dassik/Info.json", infoOf140}};
  bool fails = false;
  mutable int runs = 0;
  // The archive itself is never opened, so its bytes can be any text. They matter only to the
  // sha256 comparison, which reads the file in the channel.
  void unpack(const fs::path&, const fs::path& into) const override {
    ++runs;
    if (fails) throw std::runtime_error("bad archive");
    for (const auto& [name, text] : tree) testing::writeFile(into / name, text);
  }
};

// Fails in two ways that the updater reports differently. An UpdateRejection gives its own text as
// the reason; any other exception becomes "verification failed", with its text in the log alone.
// If both are set, the rejection comes first.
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
    // Called with true when the sleep ran its course and with false when it was cancelled.
    std::function<void(bool)> done;
    bool cancelled = false;
  };
  std::vector<std::shared_ptr<Sleeping>> sleeps;

  Updater::Sleep sleep() {
    return [this](std::chrono::seconds span, std::function<void(bool)> done) {
      auto sleeping = std::make_shared<Sleeping>(Sleeping{span, std::move(done)});
      sleeps.push_back(sleeping);
      // The cancel function shares ownership of the sleep, so it works whatever happens to the
      // vector. Taking `done` out before calling it means it is called at most once, and waking a
      // cancelled sleep does nothing.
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
  // Ends the newest sleep only, and needs at least one to have begun.
  void wake() {
    if (auto done = std::exchange(sleeps.back()->done, nullptr)) done(true);
  }
};

// The work and the main thread as two queues that the test runs.
struct Queues {
  // Nothing runs when it is handed over. A test can therefore look at the state between two steps,
  // such as a second check asked for while the first is still queued.
  std::deque<Updater::Task> work, main;
  Updater::Executors executors() {
    return {[this](Updater::Task task) { work.push_back(std::move(task)); },
            [this](Updater::Task task) { main.push_back(std::move(task)); }};
  }
  // Runs until both queues are empty, work before main, including tasks that other tasks add. It
  // ends even with the updater's loop running, because a sleeping loop waits in FakeSleep and not
  // in a queue.
  void settle() {
    while (!work.empty() || !main.empty()) {
      auto& queue = work.empty() ? main : work;
      // Taken out of the queue before it runs, since running it may add to either queue.
      auto task = std::move(queue.front());
      queue.pop_front();
      task();
    }
  }
};

// The members are public so that the case tables, whose functions are not members, can arrange
// them.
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
  std::optional<Updater::Installation> installation;
  // Declared last, so it is destroyed before the clock, the queues and the sleeper that its
  // callbacks refer to.
  std::shared_ptr<Updater> updater;

  void SetUp() override { fs::create_directories(paths.channel); }

  // Builds the updater once. Later changes to `paths`, `remote`, `install` or `installation` have
  // no effect until updater.reset(), but the files, the unpacker and the verifier are shared and
  // can be changed at any time. The running version is 1.3.0 (138), so a published build must be
  // above 138 to count as new.
  Updater& made() {
    if (!updater) {
      Updater::Dependencies dependencies{paths, home / "VelmoDassik.app", BundleVersion{"1.3.0", 138}, files, verifier,
                                         unpacker, [this] { return clock.date(); }, sleeper.sleep(),
                                         UpdaterLog{paths.log}, remote, install ? *install : Updater::Install{}};
      // With an installation the updater gets the parts for a real install; without one it has
      // just the install hook, which may be empty.
      updater = installation ? Updater::make(std::move(dependencies), queues.executors(), *installation)
                             : Updater::make(std::move(dependencies), queues.executors());
      updater->onPhaseChange = [this](const Phase& phase) { phases.push_back(phase); };
    }
    return *updater;
  }

  // Publishes an archive of `zipBytes` for the build and names it in latest.json.
  UpdateManifest publish(std::int64_t build = 140, std::string version = "1.4.0", std::string zipBytes = "zip bytes") {
    UpdateManifest manifest{version, build, UpdateManifest::zipName(version, build), ""};
    testing::writeFile(paths.channel / manifest.file, zipBytes);
    // The digest is taken from the file just written, so the archive comes before latest.json. A
    // case that wants a bad manifest changes the returned one and writes it again.
    manifest.sha256 = FileDigest::sha256(paths.channel / manifest.file);
    testing::writeFile(paths.manifest(), manifest.encoded());
    return manifest;
  }

  // Runs one check to its end and returns its result. If the callback never came, the test is
  // marked as failed and goes on with UpToDate, so the rest of it still reports.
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
    // The stamp holds no blank, so the text starts after the first one: "1970-01-01T00:00:00Z
    // checking" gives "checking".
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
  // Matchers rather than plain texts, because some lines end in library or system wording that is
  // matched by its beginning only. A plain string still has to match exactly.
  std::vector<::testing::Matcher<std::string>> lines;
  bool stagingLeft = false;
};

// Each case's channel, files and fakes, the result and the log's exact lines.
std::vector<CheckCase> checkCases() {
  // Where this line appears shows how far a check came. A bad file name or an archive not yet
  // synced is reported without it; the digest, the unpacking and the app's identity are judged
  // after it.
  const std::string found = "found build 140 (current 138)";
  auto reject = [](std::string reason) { return "build 140 rejected: " + reason; };
  return {
      {"Staged", [](UpdaterTest& t) { t.publish(); }, staged140(), {found, "staged 1.4.0 (140)"}, true},
      {"NoManifest", [](UpdaterTest&) {}, {Result::NoChannel{}}, {}},
      {"ManifestNotJSON", [](UpdaterTest& t) { testing::writeFile(t.paths.manifest(), "{\"build\":"); },
       rejected("latest.json unreadable"), {StartsWith("latest.json unreadable ([json.exception.parse_error.101] ")}},
      {"SameBuild", [](UpdaterTest& t) { t.publish(138, "1.3.0"); }, {Result::UpToDate{}}, {}},
      {"OlderBuild", [](UpdaterTest& t) { t.publish(12, "0.9"); }, {Result::UpToDate{}}, {}},
      {"AlreadyTried",
       [](UpdaterTest& t) {
         // The manifest and the archive are both good, so only the recorded attempt can stop this
         // build. It is passed over without a log line.
         t.publish();
         UpdaterAttempts::record(t.paths.attempts(), 140);
       },
       {Result::AlreadyTried{140}}, {}},
      {"ManifestPlaceholder",
       [](UpdaterTest& t) { t.files->overridden[t.paths.manifest()] = UbiquitousState::placeholder; },
       {Result::WaitingForDownload{}}, {"waiting for iCloud to download latest.json"}},
      {"ManifestDownloadRefused",
       [](UpdaterTest& t) {
         // No manifest is written at all: the placeholder state alone decides. A refused download
         // still counts as waiting, so a later check can ask again, and only the log tells the two
         // cases apart.
         t.files->overridden[t.paths.manifest()] = UbiquitousState::placeholder;
         t.files->refusesDownload = true;
       },
       {Result::WaitingForDownload{}},
       {StartsWith("iCloud download of latest.json refused (filesystem error: refused: Operation not supported [")}},
      {"ZipPlaceholder",
       [](UpdaterTest& t) {
         // The manifest reads normally here and only its archive is a placeholder, so the line
         // names the archive.
         const auto manifest = t.publish();
         t.files->overridden[t.paths.channel / manifest.file] = UbiquitousState::placeholder;
       },
       {Result::WaitingForDownload{}}, {"waiting for iCloud to download VelmoDassik-1.4.0-140.zip"}},
      {"ZipNotSynced",
       [](UpdaterTest& t) { fs::remove(t.paths.channel / t.publish().file); },
       {Result::WaitingForDownload{}}, {"build 140 announced; zip not synced yet"}},
      {"UnsafeFileName",
       [](UpdaterTest& t) {
         // The digest stays right, so only the name can be at fault. Joined to the channel folder,
         // it would lead out of it.
         auto manifest = t.publish();
         manifest.file = "../VelmoDassik-1.4.0-140.zip";
         testing::writeFile(t.paths.manifest(), manifest.encoded());
       },
       rejected("bad file name"), {reject("bad file name")}},
      {"UppercaseDigest",
       [](UpdaterTest& t) {
         // Digests are compared without regard to the case of their letters, so this manifest is
         // as good as the lower-case one.
         auto manifest = t.publish();
         std::transform(manifest.sha256.begin(), manifest.sha256.end(), manifest.sha256.begin(), ::toupper);
         testing::writeFile(t.paths.manifest(), manifest.encoded());
       },
       staged140(), {found, "staged 1.4.0 (140)"}, true},
      {"DigestMismatch",
       [](UpdaterTest& t) { testing::writeFile(t.paths.channel / t.publish().file, "other bytes"); },
       rejected("sha256 mismatch"), {found, reject("sha256 mismatch")}},
      {"UnzipFailed", [](UpdaterTest& t) { t.publish(), t.unpacker->fails = true; }, rejected("unzip failed"),
       {found, reject("unzip failed (bad archive)")}},
      {"TwoApps",
       [](UpdaterTest& t) {
         // With the usual VelmoDassik.app this makes two apps at the top of the staging folder. In
         // the next case the README is not counted, which gives none.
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
         // The build still matches, so the identifier alone causes the rejection.
         t.publish();
         t.unpacker->tree = {{"VelmoDassik.app/share/velmo-dassik/Info.json",
                              R"({"CFBundleIdentifier":"io.other","CFBundleVersion":"140"})"}};
       },
       rejected("wrong bundle id"), {found, reject("wrong bundle id")}},
      {"NoInfo",
       [](UpdaterTest& t) {
         // An app without its information file has no identifier, and that is rejected for the
         // same reason as a wrong one.
         t.publish();
         t.unpacker->tree = {{"VelmoDassik.app/bin/velmod", "elf"}};
       },
       rejected("wrong bundle id"), {found, reject("wrong bundle id")}},
      {"BuildMismatchSameVersion",
       [](UpdaterTest& t) {
         // The manifest says 140 and the app 141, both under version 1.4.0. The equal version does
         // not make up for the different build.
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
         // Not an UpdateRejection, so the result hides the text "disk on fire" and the log keeps
         // it.
         t.publish();
         t.verifier->throwsOther = true;
       },
       rejected("verification failed"), {found, reject("verification failed (disk on fire)")}},
  };
}

class UpdaterCheckCases : public UpdaterTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(UpdaterCheckCases, ResultLinesAndStagingFolder) {
  // Must come before the first check, which builds the updater.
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
  // Only the last line is compared. After "found" and "rejected", a second "found" differs from
  // the line before it, and so does the rejection that follows, so two lines become four.
  if (!staged && again.size() > 1) again.insert(again.end(), GetParam().lines.begin(), GetParam().lines.end());
  EXPECT_THAT(logged(), ElementsAreArray(again));
  if (staged) {
    EXPECT_EQ(unpacker->runs, runs);
  }
}

INSTANTIATE_TEST_SUITE_P(Channel, UpdaterCheckCases, ::testing::ValuesIn(checkCases()),
                         [](const auto& info) { return info.param.name; });

// What another user made, may write, or could swap chooses what is unpacked: refused before it
// is read, the channel folder, its latest.json and its archive alike.
TEST_F(UpdaterTest, AChannelFolderOrFileNotOursAloneIsRefusedUnread) {
  const std::string zip = UpdateManifest::zipName("1.4.0", 140);
  struct Target {
    fs::path path;
    std::string reason;  // before the why
    std::string line;    // the same
  };
  const std::string channelReason = "channel folder " + paths.channel.string() + " cannot be used: ";
  const Target targets[] = {{paths.channel, channelReason, channelReason},
                            {paths.manifest(), "latest.json cannot be used: ", "latest.json cannot be used: "},
                            {paths.channel / zip, zip + " cannot be used: ", "build 140 rejected: " + zip + " cannot be used: "}};
  // Each pairing of target and fault starts from nothing: a new updater with no remembered log
  // line, a new channel folder and no log. The mode and the owner are changed only after
  // publish(), which has to write into that folder itself.
  for (const auto& target : targets) {
    for (const auto& c : testing::untrustedCases()) {
      if (c.otherOwner && ::geteuid() != 0) continue;  // only root gives a file away
      SCOPED_TRACE(target.path.filename().string() + ": " + c.why);
      updater.reset();
      fs::remove_all(home / "channel");
      fs::remove(paths.log);
      fs::create_directories(paths.channel);
      publish();
      ASSERT_EQ(::chmod(target.path.c_str(), c.mode), 0);
      if (c.otherOwner) {
        ASSERT_EQ(::chown(target.path.c_str(), testing::strangerID, testing::strangerID), 0);
      }
      EXPECT_EQ(check(), rejected(target.reason + c.why));
      EXPECT_THAT(logged(), ElementsAre(target.line + c.why));
      EXPECT_EQ(unpacker->runs, 0);
      EXPECT_FALSE(fs::exists(paths.staging(140)));
    }
  }
  // A folder that is not there yet is no channel, as ever.
  updater.reset();
  fs::remove_all(home / "channel");
  EXPECT_EQ(check(), (Result{Result::NoChannel{}}));
}

TEST_F(UpdaterTest, StagingStartsFromAFreshPrivateFolder) {
  publish();
  // Had it survived, the count would find two apps and reject the build. Staging therefore has to
  // clear the folder before unpacking.
  testing::writeFile(paths.staging(140) / "Stale.app/x", "left by an earlier run");
  EXPECT_EQ(check(), staged140());
  EXPECT_EQ(testing::mode(paths.staging(140)), 0700u);
  EXPECT_FALSE(fs::exists(paths.staging(140) / "Stale.app"));

  // A file where the folder should be cannot be replaced by one.
  publish(141, "1.4.1");
  // Removes the staged build 140 as well. With a plain file where the caches folder was, no
  // staging folder can be made, and the check ends in a rejection instead of an exception.
  fs::remove_all(paths.caches);
  testing::writeFile(paths.caches, "not a folder");
  EXPECT_EQ(check(), rejected("cannot create staging"));
}

TEST_F(UpdaterTest, AlreadyTriedHoldsForAForcedCheckToo) {
  publish();
  UpdaterAttempts::record(paths.attempts(), 140);
  // Forcing a check does not lift the record of attempts, so a build that was tried once is not
  // unpacked again on request.
  EXPECT_EQ(check(true), (Result{Result::AlreadyTried{140}}));
  EXPECT_EQ(unpacker->runs, 0);
}

TEST_F(UpdaterTest, WhileInstallingACheckReadsNothing) {
  publish();
  // Set by hand, with a newer build waiting in the channel. The count of zero below shows that not
  // even the state of latest.json was asked for.
  made().setPhase(Phase{Phase::Installing{{"1.4.0", 140}}});
  EXPECT_EQ(check(), (Result{Result::UpToDate{}}));
  EXPECT_EQ(files->asked, 0);
  EXPECT_THAT(logged(), IsEmpty());
}

TEST_F(UpdaterTest, ADeletedStagedAppIsStagedAgain) {
  publish();
  ASSERT_EQ(check(), staged140());
  // The phase still says Staged, but the check looks for the app on disk, finds it gone and
  // unpacks a second time.
  fs::remove_all(paths.staging(140));
  EXPECT_EQ(check(), staged140());
  EXPECT_EQ(unpacker->runs, 2);
  EXPECT_TRUE(fs::exists(paths.staging(140) / "VelmoDassik.app"));
}

TEST_F(UpdaterTest, ARejectedNewerBuildDropsTheStagedOneButKeepsItsFolder) {
  publish();
  ASSERT_EQ(check(), staged140());
  publish(141, "1.4.1");
  // The app has to say 141, or it would be rejected for a build mismatch before the verifier is
  // reached.
  unpacker->tree = {{"VelmoDassik.app/share/velmo-dassik/Info.json",
                     R"({"CFBundleIdentifier":"io.velmodassik.mac","CFBundleVersion":"141"})"}};
  verifier->rejection = "signature invalid (-1)";
  EXPECT_EQ(check(), rejected("signature invalid (-1)"));
  // Falling back to Idle means that build 140 is no longer offered for installing, although its
  // folder stays. The rejected build's folder is removed.
  EXPECT_THAT(phases, ElementsAre(Phase{Phase::Staged{{"1.4.0", 140}}}, Phase{Phase::Idle{}}));
  EXPECT_EQ(updater->stagedApp(), std::nullopt);
  EXPECT_TRUE(fs::exists(paths.staging(140) / "VelmoDassik.app"));
  EXPECT_FALSE(fs::exists(paths.staging(141)));
  EXPECT_EQ(logged().back(), "build 141 rejected: signature invalid (-1)");
}

// Five calls give three notices. Idle is the starting phase and the second Staged 140 equals the
// first, so neither is told; Staged 141 is told because the version is part of the comparison.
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
  // Six lines leave four: the second "a" and the last "b" repeat the line before them, while the
  // later "a" follows a "b" and is written.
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
      // The cause is the log's alone: the result is the reason.
      {{HTTPSRefreshOutcome::Rejected{"manifest unreachable", "curl 6: Couldn't resolve host name"}},
       rejected("manifest unreachable"), {"public channel: manifest unreachable (curl 6: Couldn't resolve host name)"}},
      {{HTTPSRefreshOutcome::UpToDate{}}, {Result::UpToDate{}}, {}},
      {{HTTPSRefreshOutcome::Skipped{}}, staged140(), {"found build 140 (current 138)", "staged 1.4.0 (140)"}},
      {{HTTPSRefreshOutcome::Ready{140}}, staged140(), {"found build 140 (current 138)", "staged 1.4.0 (140)"}},
  };
  for (const auto& row : rows) {
    testing::TemporaryHome other;
    // Every row gets its own folders and updater, so no staged build or log line carries over.
    // Build 140 lies ready in the mirror each time, so a row that ends in a rejection or in
    // UpToDate shows that the mirror was not consulted.
    paths = {other / "mirror", other / "caches", other / "updater.log"};
    fs::create_directories(paths.channel);
    publish();
    std::vector<std::pair<std::int64_t, bool>> asked;
    remote = [&](std::int64_t build, bool force, std::function<void(const HTTPSRefreshOutcome&)> done) {
      asked.emplace_back(build, force);
      // Answers later, through the main queue, so the outcome is copied into the task along with
      // the callback.
      queues.main.push_back([done, outcome = row.outcome] { done(outcome); });
    };
    updater.reset();
    EXPECT_EQ(check(true), row.result);
    // The refresh is told the running build and whether the check was forced.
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
  // The second check begins after the first has ended and finds build 140 already staged. Both
  // callers get the same answer from a single unpacking.
  EXPECT_THAT(results, ElementsAre(staged140(), staged140()));
  EXPECT_EQ(unpacker->runs, 1);
}

TEST_F(UpdaterTest, TheLoopChecksAtOnceThenSleepsByPhaseAndStopsOnCancel) {
  int installs = 0;
  // The loop goes to sleep only after `done` is called, so a hook that forgot it would stall the
  // loop.
  install = [&](Updater&, std::function<void()> done) {
    ++installs;
    done();
  };
  made().start();
  // Starting a running loop does nothing: there is still one sleep and one install below.
  made().start();
  queues.settle();
  // The hook runs in every round, even with nothing staged. The length of the sleep follows the
  // phase: checkInterval while Idle, installRetry once a build waits to be installed.
  EXPECT_EQ(sleeper.spans(), (std::vector<std::chrono::seconds>{Updater::checkInterval}));
  EXPECT_EQ(installs, 1);
  publish();
  sleeper.wake();
  queues.settle();
  EXPECT_EQ(updater->phase(), (Phase{Phase::Staged{{"1.4.0", 140}}}));
  EXPECT_EQ(sleeper.spans(), (std::vector<std::chrono::seconds>{Updater::checkInterval, Updater::installRetry}));

  updater->stop();
  // Cancelling ends the sleep with false, which must not start another round; the count of
  // installs stays at two.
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
  // This drops the test's only owner. If the sleeping loop held the updater strongly, the weak
  // pointer would not expire.
  updater.reset();
  EXPECT_TRUE(weak.expired());
  // A wake after the updater is gone neither crashes nor starts another round, so the number of
  // sleeps stays at one.
  sleeper.wake();
  queues.settle();
  EXPECT_EQ(sleeper.sleeps.size(), 1u);
}

TEST_F(UpdaterTest, CheckNowInstallsWhatItStaged) {
  std::vector<BundleVersion> installed;
  install = [&](Updater& u, std::function<void()> done) {
    // Records a version only if the phase is Staged when the hook runs, which proves that the
    // check had finished staging before the install began.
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

// Swaps as the folder replacer does, or fails after doing `before` to the installed app.
struct FakeReplacer final : AppReplacer {
  std::function<void(const fs::path& app)> before;
  bool fails = false;
  mutable std::vector<std::pair<fs::path, fs::path>> calls;
  void replace(const fs::path& app, const fs::path& with) const override {
    calls.emplace_back(app, with);
    // Runs ahead of the failure, so a case can damage the app first and then have the replacement
    // fail, as one that broke off half way would.
    if (before) before(app);
    if (fails) throw fs::filesystem_error("replace", app, std::make_error_code(std::errc::io_error));
    FolderExchange::exchange(app, with);
  }
};

struct FakeRelauncher final : Relauncher {
  mutable std::vector<fs::path> relaunched;
  void relaunch(const fs::path& app) const override { relaunched.push_back(app); }
};

// Every service reads as enabled and the calls that would change one do nothing, so no test alters
// the services of the machine it runs on.
struct FakeServices final : LoginServices {
  ServiceStatus status(AppService) const override { return ServiceStatus::enabled; }
  void registerService(AppService) const override {}
  void unregisterService(AppService) const override {}
  void openLoginItemsSettings() const override {}
};

class UpdaterInstallTest : public UpdaterTest {
 public:
  // Why an install must wait; none means that it may go ahead.
  std::optional<std::string> reason;
  std::shared_ptr<FakeReplacer> replacer = std::make_shared<FakeReplacer>();
  std::shared_ptr<FakeRelauncher> relauncher = std::make_shared<FakeRelauncher>();
  fs::path app = home / "VelmoDassik.app";

  // Puts a build 138 app in place. The bytes "elf 138" let a test tell that the old binary came
  // back after a rollback, and their digest goes into the handover marker.
  void SetUp() override {
    UpdaterTest::SetUp();
    testing::writeFile(app / "share/velmo-dassik/Info.json",
                       R"({"CFBundleIdentifier":"io.velmodassik.mac","CFBundleShortVersionString":"1.3.0","CFBundleVersion":"138"})");
    testing::writeFile(app / "bin/velmod", "elf 138");
    // Has to be set before the updater is first built. The reason is read through `this` at each
    // install, so a test can change it between two installs on the same updater.
    installation = Updater::Installation{
        [this] { return reason; },
        HubHandover{paths.handover(), std::make_shared<FakeServices>(), std::make_shared<testing::FakeRunner>(),
                    "/fake/systemctl", "io.velmodassik.hub.service", std::nullopt},
        replacer, relauncher};
  }

  // Hides the fixture's `install` member of the same name. made() belongs to the base class and
  // still sees that member, which stays empty here.
  Updater::InstallResult install() {
    std::optional<Updater::InstallResult> result;
    made().installIfSafe([&](Updater::InstallResult r) { result = std::move(r); });
    queues.settle();
    EXPECT_TRUE(result) << "the install never ended";
    return result.value_or(Updater::InstallResult{Updater::InstallResult::NothingStaged{}});
  }
  void stage() {
    publish();
    // A failure here leaves only stage(), not the test that called it, which goes on.
    ASSERT_EQ(check(), staged140());
  }
  // Read from disk each time, and none when the app or its information is missing or unreadable.
  std::optional<std::int64_t> buildAtApp() const { return BundleInfo::read(app).build; }
};

TEST_F(UpdaterInstallTest, NothingStagedTouchesNothing) {
  EXPECT_EQ(install(), (Updater::InstallResult{Updater::InstallResult::NothingStaged{}}));
  EXPECT_THAT(logged(), IsEmpty());
  EXPECT_THAT(replacer->calls, IsEmpty());
  EXPECT_THAT(UpdaterAttempts::read(paths.attempts()), IsEmpty());
}

TEST_F(UpdaterInstallTest, APostponedInstallChangesNothingAndGoesAheadOnceClear) {
  stage();
  reason = "1 pending request";
  using R = Updater::InstallResult;
  EXPECT_EQ(install(), (R{R::Postponed{"1 pending request"}}));
  EXPECT_EQ(install(), (R{R::Postponed{"1 pending request"}}));
  // The second postponement gave the same line, so the log holds it once.
  EXPECT_THAT(logged(), ElementsAre("found build 140 (current 138)", "staged 1.4.0 (140)",
                                    "install postponed: 1 pending request"));
  EXPECT_EQ(made().phase(), (Phase{Phase::Staged{{"1.4.0", 140}}}));
  // The attempt is recorded only when the install goes ahead. Recorded here, it would make later
  // checks answer AlreadyTried for a build that was never tried.
  EXPECT_THAT(UpdaterAttempts::read(paths.attempts()), IsEmpty());
  EXPECT_FALSE(fs::exists(paths.handover()));
  EXPECT_FALSE(fs::exists(paths.backup()));
  EXPECT_EQ(buildAtApp(), 138);

  reason.reset();
  EXPECT_EQ(install(), (R{R::Installed{}}));
  EXPECT_EQ(logged().back(), "installed 1.4.0 (140); relaunching");
  // Verified when staged, and again right before it was moved in.
  EXPECT_THAT(verifier->verified, ElementsAre(paths.staging(140) / "VelmoDassik.app", paths.staging(140) / "VelmoDassik.app"));
  EXPECT_EQ(buildAtApp(), 140);
  EXPECT_THAT(relauncher->relaunched, ElementsAre(app));
  EXPECT_THAT(UpdaterAttempts::read(paths.attempts()), ElementsAre(140));
  // The phase stays Installing after success, so a check before the relaunch reads nothing and
  // cannot stage over the new app.
  EXPECT_EQ(made().phase(), (Phase{Phase::Installing{{"1.4.0", 140}}}));
  EXPECT_FALSE(made().stagedApp());
  EXPECT_FALSE(fs::exists(paths.staging(140)));
  // The old app waits in the backup until the next start; the marker holds its velmod.
  EXPECT_EQ(BundleInfo::read(paths.backup() / "VelmoDassik.app").build, 138);
  EXPECT_EQ(testing::contents(paths.handover()),
            R"({"velmodSHA256":")" + FileDigest::sha256(paths.backup() / "VelmoDassik.app/bin/velmod") +
                R"(","hubWasEnabled":true})");
  EXPECT_THAT(phases, ElementsAre(Phase{Phase::Staged{{"1.4.0", 140}}}, Phase{Phase::Installing{{"1.4.0", 140}}}));
}

struct FailedInstallCase {
  std::string name;
  std::function<void(UpdaterInstallTest&)> arrange;
  std::string reason;
  std::string rolledBackTo;
  // None when no readable app is left, in which case the log says that it rolled back to
  // "nothing".
  std::optional<std::int64_t> buildAfter;
  bool backupKept = false;
  // What the log says failed underneath, after the reason; none when the reason says it all.
  std::string cause{};
};

std::vector<FailedInstallCase> failedInstallCases() {
  return {
      {"BackupImpossible",
       [](UpdaterInstallTest& t) { ASSERT_EQ(::mkfifo((t.app / "bin/fifo").c_str(), 0600), 0); }, "backup failed",
       "build 138", 138, false, "filesystem error: cannot copy: Invalid argument"},
      {"ReplaceFailsUntouched", [](UpdaterInstallTest& t) { t.replacer->fails = true; }, "replace failed",
       "build 138", 138, false, "filesystem error: replace: Input/output error"},
      // Checked again right before it is moved in, the staged app is never swapped for the old one.
      {"ChangedSinceStaging", [](UpdaterInstallTest& t) { t.verifier->rejection = "signature invalid (-5)"; },
       "signature invalid (-5)", "build 138", 138},
      {"ReplaceFailsAfterRemovingTheApp",
       [](UpdaterInstallTest& t) {
         // With the app's folder gone, the rollback has to bring it back whole from the backup.
         t.replacer->fails = true;
         t.replacer->before = [](const fs::path& app) { fs::remove_all(app); };
       },
       "replace failed", "build 138", 138, false, "filesystem error: replace: Input/output error"},
      {"ReplaceFailsHalfWay",
       [](UpdaterInstallTest& t) {
         // The folder is still there but its information no longer parses, so a check that the
         // folder merely exists would not be enough to skip the restore.
         t.replacer->fails = true;
         t.replacer->before = [](const fs::path& app) { testing::writeFile(app / "share/velmo-dassik/Info.json", "{"); };
       },
       "replace failed", "build 138", 138, false, "filesystem error: replace: Input/output error"},
      // The old app cannot be put back: its copy in the backup is then the only one, and stays.
      {"RestoreFails",
       [](UpdaterInstallTest& t) {
         // The backup is already complete when `before` runs, because it is made ahead of the
         // replacement. The path is copied into the function, which therefore does not depend on
         // the fixture.
         t.replacer->fails = true;
         t.replacer->before = [copy = t.paths.backup() / "VelmoDassik.app"](const fs::path& app) {
           fs::remove_all(app);
           // What no copy takes, and without the information: the copy back fails whatever its order.
           ASSERT_EQ(::mkfifo((copy / "fifo").c_str(), 0600), 0);
           fs::remove(copy / "share/velmo-dassik/Info.json");
         };
       },
       "replace failed", "nothing", std::nullopt, true, "filesystem error: replace: Input/output error"},
  };
}

class UpdaterFailedInstallTest : public UpdaterInstallTest, public ::testing::WithParamInterface<FailedInstallCase> {};

TEST_P(UpdaterFailedInstallTest, PutsTheOldAppBackAndSaysWhatRuns) {
  const auto& c = GetParam();
  // Staging comes first, so a verifier told to reject does so at the second look, right before the
  // swap, and not during the check.
  stage();
  c.arrange(*this);
  using R = Updater::InstallResult;
  EXPECT_EQ(install(), (R{R::Failed{c.reason}}));
  if (c.cause.empty()) {
    EXPECT_EQ(logged().back(), "install of build 140 failed: " + c.reason + "; rolled back to " + c.rolledBackTo);
  } else {
    // The system's text may add paths around the cause, so only its beginning, the cause and the
    // end are matched. The result above carries the short reason alone.
    EXPECT_THAT(logged().back(), AllOf(StartsWith("install of build 140 failed: " + c.reason + " ("), HasSubstr(c.cause),
                                       EndsWith("); rolled back to " + c.rolledBackTo)));
  }
  EXPECT_EQ(buildAtApp(), c.buildAfter);
  // Looks for the binary and not for the information file, which the case that keeps its backup
  // has removed from it.
  EXPECT_EQ(fs::exists(paths.backup() / "VelmoDassik.app/bin/velmod"), c.backupKept);
  if (!c.backupKept) {
    EXPECT_FALSE(fs::exists(paths.backup()));
  }
  if (c.buildAfter) {
    EXPECT_EQ(testing::contents(app / "bin/velmod"), "elf 138");
  }
  // Recorded although the install failed, which is what keeps the forced check at the end from
  // staging the build again.
  EXPECT_THAT(UpdaterAttempts::read(paths.attempts()), ElementsAre(140));
  EXPECT_EQ(made().phase(), Phase{Phase::Idle{}});
  EXPECT_FALSE(made().stagedApp());
  EXPECT_FALSE(fs::exists(paths.staging(140)));
  // The handover marker goes too: the old app stays, so there is nothing to hand over.
  EXPECT_FALSE(fs::exists(paths.handover()));
  EXPECT_THAT(relauncher->relaunched, IsEmpty());
  // Tried once: never staged again.
  EXPECT_EQ(check(true), (Result{Result::AlreadyTried{140}}));
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdaterFailedInstallTest, ::testing::ValuesIn(failedInstallCases()),
                         [](const auto& info) { return info.param.name; });

TEST_F(UpdaterInstallTest, AfterLaunchClearsTheBackupAndEveryStagingFolder) {
  // With nothing to clear, no line is written.
  made().afterLaunch();
  EXPECT_THAT(logged(), IsEmpty());
  testing::writeFile(paths.backup() / "VelmoDassik.app/bin/velmod", "elf");
  testing::writeFile(paths.staging(139) / "VelmoDassik.app/bin/velmod", "elf");
  // A plain file with no build number in its name: whatever starts with "staging-" is cleared, not
  // just folders of known builds.
  testing::writeFile(paths.caches / "staging-old", "");
  // The attempts and the handover marker share the caches folder but must outlive the clean-up.
  // Without the attempts, a build already tried could be staged again.
  testing::writeFile(paths.caches / "updater-attempts.json", R"({"builds":[139]})");
  testing::writeFile(paths.caches / "hub-handover.json", R"({"hubWasEnabled":true})");
  made().afterLaunch();
  EXPECT_THAT(logged(), ElementsAre("running 1.3.0 (138); backup removed"));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(paths.caches)) left.push_back(entry.path().filename().string());
  // A directory is listed in no fixed order, so the names are sorted before they are compared.
  std::sort(left.begin(), left.end());
  EXPECT_THAT(left, ElementsAre("hub-handover.json", "updater-attempts.json"));
}

}  // namespace
}  // namespace velmo
