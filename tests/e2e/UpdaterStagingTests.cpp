// The updater over real files: the installed app, sealed and zipped by the release tools and
// published into a channel folder, then checked, unpacked and verified as the app does.

#include "VelmoMacUI/Updater/AppReplacer.h"
#include "VelmoMacUI/Updater/ArchiveUnpacker.h"
#include "VelmoMacUI/Updater/BundleInfo.h"
#include "VelmoMacUI/Updater/CodeSealVerifier.h"
#include "VelmoMacUI/Updater/UbiquitousFiles.h"
#include "VelmoMacUI/Updater/Updater.h"
#include "VelmoMacUI/Updater/UpdaterAttempts.h"
#include "VelmoShared/Coding/Base64.h"
#include "tests/Support/StrangersListener.h"
#include "tests/e2e/InstalledApp.h"
#include "tests/e2e/ReleaseTool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace velmo::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using Result = Updater::CheckResult;

// Written into the copied app before it is sealed, so the seal covers it. Its version and build
// have to agree with the `--version 1.4.0 --build 140` given to publish and with the result the
// tests expect, 1.4.0 (140).
const std::string info140 =
    R"({"CFBundleIdentifier":"io.velmodassik.mac","CFBundleShortVersionString":"1.4.0","CFBundleVersion":"140"})";

// Each test makes an archive in D, builds an updater over that folder and asks for a check. The
// updater gets executors that run a task at once on the calling thread, so when `check` returns,
// the staging folder and the log can be inspected without waiting.
class UpdaterStagingTest : public ::testing::Test {
 protected:
  // Declared first because `channel` and `paths` are initialized from it, and members are
  // initialized in the order of declaration.
  TemporaryHome folder;
  fs::path channel = folder / "D";
  // The channel override names the same D that the scripts publish into with `--folder D`.
  UpdaterPaths paths = UpdaterPaths::live(folder / "home", {{"VELMO_UPDATES_DIR", channel.string()}});

  // T/VelmoDassik.app as installed (its programs cut short), as build 140 with a link beside
  // its hub, sealed; then `tamper` runs in T, and the zip of T's app is published into D.
  void release(const std::string& tamper = "") {
    makeKeyPair(folder.path());
    // A fatal failure inside `makeKeyPair` returns only from that function, so it has to be asked
    // for here. The tests ask again after `release` for the same reason.
    if (HasFatalFailure()) return;
    fs::create_directories(folder / "T");
    fs::copy(installedApp(), folder / "T/VelmoDassik.app", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    // Programs built with debug information run to hundreds of MB; what is sealed and staged
    // needs only their names, modes and some bytes, so each is cut to its first 64 KiB.
    for (const auto& entry : fs::recursive_directory_iterator(folder / "T/VelmoDassik.app")) {
      // `is_regular_file` follows links, so a link to a large program would pass it, and the
      // resize would then act on the link's target. Hence the separate `is_symlink` test.
      if (entry.is_regular_file() && !entry.is_symlink() && entry.file_size() > 65536) fs::resize_file(entry.path(), 65536);
    }
    writeFile(folder / "T/VelmoDassik.app/share/velmo-dassik/Info.json", info140);
    // The target is relative, so the link still points into its own bin after the app is zipped
    // and unpacked elsewhere. It has to exist before the seal is made: the RetargetedLink case
    // changes it afterwards and expects that to be noticed.
    fs::create_symlink("velmod", folder / "T/VelmoDassik.app/bin/velmod-hub");
    // The order is what the tampering tests rest on: seal, then `tamper`, then zip and publish, so
    // the archive carries the altered app under the earlier seal. `zip -y` stores links as links
    // instead of the files they lead to.
    const auto made = runScript(folder.path(), R"sh(
      "$VELMO_RELEASE" seal T/VelmoDassik.app --key K --team TEAM42 > /dev/null
      cd T
    )sh" + tamper + R"sh(
      zip -qry ../VelmoDassik.zip VelmoDassik.app
      cd ..
      "$VELMO_RELEASE" publish --zip VelmoDassik.zip --version 1.4.0 --build 140 --folder D > /dev/null
    )sh");
    ASSERT_EQ(made.status, 0) << made.err;
  }

  // With an installation: the folder replacer, and a relaunch that only counts.
  std::shared_ptr<Updater> updater(bool installs = false) {
    // The key is the public half of the pair `makeKeyPair` left in the folder, encoded from its
    // raw bytes, and the team equals the one given to `seal`.
    auto verifier = std::make_shared<CodeSealVerifier>();
    const std::string raw = contents(folder / "pub.raw");
    verifier->publicKey = Base64::encode(std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()));
    verifier->team = "TEAM42";
    auto inlined = [](Updater::Task task) { task(); };
    // The running version is 1.3.0 (138), so the published 140 counts as newer. The sleep function
    // never calls its callback, so nothing scheduled for later runs during a test.
    return Updater::make({paths,
                          folder / "VelmoDassik.app",
                          BundleVersion{"1.3.0", 138},
                          std::make_shared<ICloudDriveFiles>(),
                          verifier,
                          std::make_shared<ArchiveUnpacker>(),
                          [] { return std::chrono::system_clock::now(); },
                          [](std::chrono::seconds, std::function<void(bool)>) { return std::function<void()>([] {}); },
                          UpdaterLog{paths.log},
                          std::nullopt,
                          {}},
                         {inlined, inlined},
                         installs
                             ? Updater::Installation{{}, std::nullopt, std::make_shared<FolderReplacer>(), relauncher}
                             : Updater::Installation{});
  }

  // `relaunch` is const in the interface, so the counter has to be mutable.
  struct CountedRelaunch final : Relauncher {
    mutable int relaunched = 0;
    void relaunch(const fs::path&) const override { ++relaunched; }
  };
  // Shared with the updater, so a test can read the count after an install attempt.
  std::shared_ptr<CountedRelaunch> relauncher = std::make_shared<CountedRelaunch>();

  // The callback writes to a local variable by reference, which works because the tasks run before
  // `Updater::check` returns. If no result came, the expectation fails and `UpToDate` is returned
  // merely to have a value; no test here expects it.
  Result check(Updater& updater, bool force = false) {
    std::optional<Result> result;
    updater.check(force, [&](Result r) { result = r; });
    EXPECT_TRUE(result);
    return result.value_or(Result{Result::UpToDate{}});
  }

  std::vector<std::string> logged() const {
    std::vector<std::string> texts;
    // Drops the time before the first space. In a line without a space, `find` gives `npos`,
    // adding 1 wraps to 0, and the whole line is kept.
    for (const auto& line : lines(paths.log)) texts.push_back(line.substr(line.find(' ') + 1));
    return texts;
  }
};

TEST_F(UpdaterStagingTest, StagesTheSealedInstalledApp) {
  release();
  ASSERT_FALSE(HasFatalFailure());
  auto u = updater();
  EXPECT_EQ(check(*u), (Result{Result::Staged{{"1.4.0", 140}}}));
  EXPECT_THAT(logged(), ElementsAre("found build 140 (current 138)", "staged 1.4.0 (140)"));
  EXPECT_TRUE(fs::is_regular_file(paths.staging(140) / "VelmoDassik.app/bin/velmod"));
  // `read_symlink` gives the stored target without resolving it, so this shows the link came
  // through zip and unpacking unchanged.
  EXPECT_EQ(fs::read_symlink(paths.staging(140) / "VelmoDassik.app/bin/velmod-hub"), "velmod");

  // Once attempted, the build is not staged again, forced or not.
  UpdaterAttempts::record(paths.attempts(), 140);
  EXPECT_EQ(check(*u), (Result{Result::AlreadyTried{140}}));
  EXPECT_EQ(check(*u, true), (Result{Result::AlreadyTried{140}}));
}

// Between staging and the install, the staged build is changed, or another user who has got
// hold of the caches folder swaps it for a copy of their own: checked again right before it is
// moved in, it is not installed, and the installed app stays as it was and ours.
TEST_F(UpdaterStagingTest, AStagedBuildChangedBeforeTheInstallIsNotInstalled) {
  release();
  ASSERT_FALSE(HasFatalFailure());
  // The path `updater` passes as the running app, apart from the T copy that was published.
  const fs::path installed = folder / "VelmoDassik.app";
  struct Case {
    std::string name;
    bool needsRoot;
    std::function<std::string()> change;  // gives the reason
  };
  const fs::path staged = paths.staging(140) / "VelmoDassik.app";
  const Case cases[] = {
      {"changed", false,
       [&] {
         // One appended byte is enough to make the sealed file differ.
         std::ofstream(staged / "bin/velmo-dassik", std::ios::app) << "x";
         return std::string("signature invalid (-5)");
       }},
      {"swapped by another user", true,
       [&] {
         const fs::path theirs = folder / "theirs";
         fs::create_directories(theirs);
         fs::copy(paths.staging(140), theirs / "staging-140",
                  fs::copy_options::recursive | fs::copy_options::copy_symlinks);
         writeFile(theirs / "staging-140/VelmoDassik.app/bin/velmo-dassik", "#!/bin/sh\necho theirs\n");
         const auto chowned = runScript(folder.path(), "chown -R 65534:65534 theirs '" + paths.caches.string() + "'");
         EXPECT_EQ(chowned.status, 0) << chowned.err;
         // The staged folder has to be moved aside first, since a directory cannot be renamed onto
         // one that is not empty. The ownership was changed before the swap, and the expected
         // reason names the caches folder above the staging folder, not the altered program.
         fs::rename(paths.staging(140), theirs / "ours");
         fs::rename(theirs / "staging-140", paths.staging(140));
         return "the staging folder " + paths.staging(140).string() + " cannot be used: the folder " +
                paths.caches.string() + " above it belongs to another user";
       }},
  };
  for (const auto& c : cases) {
    // Skips this case alone, so the one that needs no second user still runs.
    if (c.needsRoot && !withoutStranger().empty()) continue;
    SCOPED_TRACE(c.name);
    // Both cases use the same paths. What the last one left has to go first, since `fs::copy`
    // without an overwrite option fails on files that exist.
    fs::remove_all(paths.caches);
    fs::remove_all(installed);
    fs::copy(folder / "T/VelmoDassik.app", installed, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    writeFile(
        installed / "share/velmo-dassik/Info.json",
        R"({"CFBundleIdentifier":"io.velmodassik.mac","CFBundleShortVersionString":"1.3.0","CFBundleVersion":"138"})");
    // Both changes alter this program in the staged copy, so comparing it afterwards shows whether
    // any of that copy reached the installed app.
    const std::string program = contents(installed / "bin/velmo-dassik");
    auto u = updater(true);
    ASSERT_EQ(check(*u), (Result{Result::Staged{{"1.4.0", 140}}}));

    // Has to come after staging succeeded and before `installIfSafe`, so that only the second
    // verification can notice it.
    const std::string reason = c.change();
    std::optional<Updater::InstallResult> result;
    u->installIfSafe([&](Updater::InstallResult r) { result = std::move(r); });
    EXPECT_EQ(result, (Updater::InstallResult{Updater::InstallResult::Failed{reason}}));
    EXPECT_EQ(logged().back(), "install of build 140 failed: " + reason + "; rolled back to build 138");
    EXPECT_EQ(BundleInfo::read(installed).build, 138);
    EXPECT_EQ(contents(installed / "bin/velmo-dassik"), program);
    EXPECT_EQ(fs::status(installed).type(), fs::file_type::directory);
    struct stat st {};
    // `lstat` reports on the path itself, where `fs::status` above would follow a link. A folder
    // moved in from the other user would show owner 65534 here.
    ASSERT_EQ(::lstat(installed.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(relauncher->relaunched, 0);
  }
}

// `status` is the verifier's code expected for the change, and `name` becomes the test's suffix,
// so it has to be unique and made of characters a test name allows.
struct Tampering {
  std::string name;
  std::string script;  // run in T after sealing
  int status;
};

class UpdaterTamperingTest : public UpdaterStagingTest, public ::testing::WithParamInterface<Tampering> {};

// The number in the reason tells the cases apart: a build turned down for some other fault than
// the one its script made would fail the comparison.
TEST_P(UpdaterTamperingTest, IsRejectedAndLeavesNoStaging) {
  release(GetParam().script);
  ASSERT_FALSE(HasFatalFailure());
  auto u = updater();
  const std::string reason = "signature invalid (" + std::to_string(GetParam().status) + ")";
  EXPECT_EQ(check(*u), (Result{Result::Rejected{reason}}));
  EXPECT_EQ(logged().back(), "build 140 rejected: " + reason);
  EXPECT_FALSE(fs::exists(paths.staging(140)));
}

// Each script changes one thing: bytes, mode, an added file, a removed file or a link's target.
INSTANTIATE_TEST_SUITE_P(
    AfterSealing, UpdaterTamperingTest,
    ::testing::Values(Tampering{"Content", "printf x >> VelmoDassik.app/bin/velmo", CodeSealVerifier::fileChanged},
                      Tampering{"Mode", "chmod 0777 VelmoDassik.app/bin/velmo", CodeSealVerifier::modeChanged},
                      Tampering{"ExtraFile", "echo x > VelmoDassik.app/bin/extra", CodeSealVerifier::fileAdded},
                      Tampering{"MissingFile", "rm VelmoDassik.app/bin/velmo", CodeSealVerifier::fileMissing},
                      Tampering{"RetargetedLink", "ln -sfn velmo VelmoDassik.app/bin/velmod-hub",
                                CodeSealVerifier::linkChanged}),
    [](const auto& info) { return info.param.name; });

struct HostileZip {
  std::string name;
  std::string script;  // makes VelmoDassik.zip in the folder
};

class UpdaterHostileZipTest : public UpdaterStagingTest, public ::testing::WithParamInterface<HostileZip> {};

// Nothing is sealed here, so `release` is not used, but `updater` still reads the public key.
// "unzip failed" instead of "signature invalid" shows that unpacking itself refused the archive.
TEST_P(UpdaterHostileZipTest, IsRejectedAsUnzipFailedAndWritesNothingOutside) {
  makeKeyPair(folder.path());
  ASSERT_FALSE(HasFatalFailure());
  const auto made = runScript(folder.path(), GetParam().script + R"sh(
    "$VELMO_RELEASE" publish --zip VelmoDassik.zip --version 1.4.0 --build 140 --folder D > /dev/null
  )sh");
  ASSERT_EQ(made.status, 0) << made.err;
  auto u = updater();
  EXPECT_EQ(check(*u), (Result{Result::Rejected{"unzip failed"}}));
  // The log adds a detail in parentheses that the result leaves out, so only the start is
  // compared.
  EXPECT_THAT(logged().back(), ::testing::StartsWith("build 140 rejected: unzip failed ("));
  EXPECT_FALSE(fs::exists(paths.staging(140)));
  EXPECT_FALSE(fs::exists(paths.caches / "x"));
  EXPECT_FALSE(fs::exists(paths.caches / "escaped"));
  // Where LinkToRoot's last member would land if its link were followed: bin/x leads to /, so
  // bin/x/escaped-by-velmo-test becomes this path.
  EXPECT_FALSE(fs::exists("/escaped-by-velmo-test"));
}

// LinkToRoot adds its last member through Python, because zip run over a real tree would store the
// link and nothing beneath it. For the FIFO, `create_system` 3 marks the attributes as Unix ones,
// whose mode sits in the upper 16 bits: 0o010644 is the FIFO type with permissions 0644.
// `range(10001)` gives m/0 to m/10000, which is 10,001 members.
INSTANTIATE_TEST_SUITE_P(
    Members, UpdaterHostileZipTest,
    ::testing::Values(HostileZip{"LinkToRoot", R"sh(
          mkdir -p Z/VelmoDassik.app/bin
          printf '%s' '{"CFBundleIdentifier":"io.velmodassik.mac","CFBundleVersion":"140"}' > Z/VelmoDassik.app/Info.json
          ln -s / Z/VelmoDassik.app/bin/x
          (cd Z && zip -qry ../VelmoDassik.zip VelmoDassik.app)
          python3 -c 'import zipfile; z = zipfile.ZipFile("VelmoDassik.zip", "a"); z.writestr("VelmoDassik.app/bin/x/escaped-by-velmo-test", "x")'
        )sh"},
                      HostileZip{"DotDotMember", R"sh(
          python3 -c 'import zipfile; z = zipfile.ZipFile("VelmoDassik.zip", "w"); z.writestr("VelmoDassik.app/share/velmo-dassik/Info.json", "{}"); z.writestr("VelmoDassik.app/../x", "x")'
        )sh"},
                      // libarchive reads a FIFO as a plain file; the archive's own directory says what it is.
                      HostileZip{"FIFOMember", R"sh(
          python3 - <<'EOF'
import zipfile
z = zipfile.ZipFile("VelmoDassik.zip", "w")
z.writestr("VelmoDassik.app/share/velmo-dassik/Info.json", '{"CFBundleIdentifier":"io.velmodassik.mac","CFBundleVersion":"140"}')
fifo = zipfile.ZipInfo("VelmoDassik.app/bin/fifo")
fifo.create_system, fifo.external_attr = 3, 0o010644 << 16
z.writestr(fifo, "x")
EOF
        )sh"},
                      // One more than an app may hold: refused before anything is written.
                      HostileZip{"TenThousandAndOneMembers", R"sh(
          python3 -c 'import zipfile; z = zipfile.ZipFile("VelmoDassik.zip", "w"); [z.writestr("VelmoDassik.app/m/%d" % i, "") for i in range(10001)]'
        )sh"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velmo::testing
