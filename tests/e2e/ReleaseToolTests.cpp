// velmo-release for real, its files checked with jq, openssl and sha256sum.

#include "tests/e2e/ReleaseTool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velmo::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Runs the site, publish and bump commands and compares their exit status, their messages and the
// files they leave. Each test lays out its inputs in a temporary folder of its own, calls
// runRelease and then inspects the result, partly with bash through runScript. Those scripts run
// with -e and pipefail, so a failed check ends the script with a non-zero status, and a later line
// can build on the files of an earlier one.
class ReleaseToolTest : public ::testing::Test {
 protected:
  TemporaryHome folder;
};

TEST_F(ReleaseToolTest, TheSiteManifestVerifiesWithOpenSSL) {
  // The tool gets K and the check below uses pub.raw, so signer and verifier share nothing but the
  // key pair.
  makeKeyPair(folder.path());
  writeFile(folder / "Z", "the app, zipped");
  const auto site = runRelease({"site", "--zip", (folder / "Z").string(), "--version", "1.3", "--build", "42",
                                "--minimum-os", "14.0", "--notes", "x", "--base-url", "https://u.test/updates", "--key",
                                (folder / "K").string(), "--folder", (folder / "S").string()});
  ASSERT_EQ(site.status, 0) << site.err;
  // The file name joins version and build, 1.3 and 42, and follows the base URL after one slash.
  EXPECT_EQ(site.out, "wrote " + (folder / "S/latest.json").string() + " for https://u.test/updates/VelmoDassik-1.3-42.zip\n");
  // Matched against the raw text, so this also fixes the layout: a space on both sides of the
  // colon and slashes that are not escaped.
  EXPECT_THAT(contents(folder / "S/latest.json"), HasSubstr(R"("url" : "https://u.test/updates/VelmoDassik-1.3-42.zip")"));

  // A signature of 64 bytes takes 86 base64url characters without padding; tr maps them to the
  // standard alphabet and "==" brings them to 88, a multiple of four, for base64 -d. The signed
  // text is the manifest without its signature, compact, with sorted keys and no final newline, so
  // any other form of it fails to verify. The bytes put before pub.raw let openssl read the bare
  // key as DER.
  const auto checked = runScript(folder.path(), R"sh(
    jq -jr .signature S/latest.json | grep -Eqx '[A-Za-z0-9_-]{86}'
    [ "$(jq -r .sha256 S/latest.json)" = "$(sha256sum S/VelmoDassik-1.3-42.zip | cut -d' ' -f1)" ]
    cmp Z S/VelmoDassik-1.3-42.zip
    jq -jcS 'del(.signature)' S/latest.json > c
    { jq -jr .signature S/latest.json | tr '_-' '/+'; echo -n ==; } | base64 -d > s
    { printf '\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00'; cat pub.raw; } > pub.der
    openssl pkey -pubin -inform DER -in pub.der -out pub.pem
    openssl pkeyutl -verify -pubin -inkey pub.pem -rawin -in c -sigfile s
  )sh");
  EXPECT_EQ(checked.status, 0) << checked.err;
  // The earlier checks print nothing when they pass, so this line is the whole output.
  EXPECT_EQ(checked.out, "Signature Verified Successfully\n") << checked.err;
}

TEST_F(ReleaseToolTest, PublishingFourBuildsKeepsTheThreeNewest) {
  const fs::path channel = folder / "D";
  for (int build = 10; build <= 13; ++build) {
    const fs::path zip = folder / ("build-" + std::to_string(build) + ".zip");
    writeFile(zip, "build " + std::to_string(build));
    const auto published = runRelease({"publish", "--zip", zip.string(), "--version", "1.0", "--build",
                                       std::to_string(build), "--keep", "3", "--folder", channel.string()});
    ASSERT_EQ(published.status, 0) << published.err;
    // Builds 10, 11 and 12 fit within --keep 3. Publishing 13 makes four, so 10 goes and the
    // message gains a second line.
    EXPECT_EQ(published.out, "published VelmoDassik-1.0-" + std::to_string(build) + ".zip into " + channel.string() +
                                 "\n" + (build == 13 ? "removed VelmoDassik-1.0-10.zip\n" : ""));
  }
  // ls -A lists hidden files too, so a temporary file left behind would fail the comparison; in
  // the C locale capitals sort first, which puts latest.json last. jq -S sorts the keys, so their
  // order in the file does not matter.
  const auto listed = runScript(channel, R"sh(
    ls -A
    [ "$(jq -cS . latest.json)" = '{"build":13,"file":"VelmoDassik-1.0-13.zip","sha256":"'"$(sha256sum VelmoDassik-1.0-13.zip | cut -d' ' -f1)"'","version":"1.0"}' ]
  )sh");
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, "VelmoDassik-1.0-11.zip\nVelmoDassik-1.0-12.zip\nVelmoDassik-1.0-13.zip\nlatest.json\n");

  // Without --folder: the folder VELMO_UPDATES_DIR names.
  writeFile(folder / "build-14.zip", "build 14");
  // --keep is left out as well, and nothing is asserted about the older builds.
  const auto named = runRelease({"publish", "--zip", (folder / "build-14.zip").string(), "--version", "1.0", "--build", "14"},
                                {{"VELMO_UPDATES_DIR", channel.string()}});
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(contents(channel / "VelmoDassik-1.0-14.zip"), "build 14");
}

TEST_F(ReleaseToolTest, AMacBumpRewritesTheMacProjectAlone) {
  // The two projects start from different builds, 41 here and 57 for the Mac, so a number taken
  // from the wrong file would show as 42 instead of 58.
  const std::string ios = "    CURRENT_PROJECT_VERSION: 41\n";
  writeFile(folder / "repo/ios/project.yml", ios);
  writeFile(folder / "repo/mac/project.yml", "CURRENT_PROJECT_VERSION: \"57\"\n\nMARKETING_VERSION: 1.3\n");
  writeFile(folder / "ios.yml", ios);
  const auto bumped = runRelease({"bump", "--mac", (folder / "repo").string()});
  ASSERT_EQ(bumped.status, 0) << bumped.err;
  EXPECT_EQ(bumped.out, "build 58\nversion 1.3\nwrote mac/project.yml\n");
  // The quotes and the blank line survive; only the number changes.
  EXPECT_EQ(contents(folder / "repo/mac/project.yml"), "CURRENT_PROJECT_VERSION: \"58\"\n\nMARKETING_VERSION: 1.3\n");
  const auto same = runScript(folder.path(), "cmp ios.yml repo/ios/project.yml");
  EXPECT_EQ(same.status, 0) << same.out;
}

// A selected file without a build line is not touched, and the tool says so instead of "wrote".
TEST_F(ReleaseToolTest, ABumpSaysWhichSelectedFileItLeftAlone) {
  const std::string ios = "name: Phone\nMARKETING_VERSION: 2.0\n";
  struct Case {
    std::vector<std::string> flags;
    std::string out;
  };
  // The build is 58 even with --ios alone, so the 57 is read from the Mac file although it is not
  // selected. The version can only come from the iOS file, as the Mac file here has no such line.
  const Case cases[] = {
      {{"--ios", "--mac"},
       "build 58\nversion 2.0\nleft ios/project.yml alone (no build line)\nwrote mac/project.yml\n"},
      {{"--ios", "--mac", "--dry-run"},
       "build 58\nversion 2.0\nwould leave ios/project.yml alone (no build line)\nwould write mac/project.yml\n"},
      {{"--ios"}, "build 58\nversion 2.0\nleft ios/project.yml alone (no build line)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.flags));
    // Both files are written again for each case: the first one raises the Mac build to 58, and
    // the next would otherwise report 59.
    writeFile(folder / "repo/ios/project.yml", ios);
    writeFile(folder / "repo/mac/project.yml", "CURRENT_PROJECT_VERSION: 57\n");
    std::vector<std::string> arguments{"bump"};
    arguments.insert(arguments.end(), c.flags.begin(), c.flags.end());
    arguments.push_back((folder / "repo").string());
    const auto bumped = runRelease(arguments);
    ASSERT_EQ(bumped.status, 0) << bumped.err;
    EXPECT_EQ(bumped.out, c.out);
    EXPECT_EQ(contents(folder / "repo/ios/project.yml"), ios);
  }
}

TEST_F(ReleaseToolTest, FailuresSayWhatWentWrongAndEndWithStatusOne) {
  writeFile(folder / "Z", "zip");
  // Four base64 characters decode to three bytes, the count named in the message below.
  writeFile(folder / "short", "AAAA\n");
  // Ends with --key and no value, so that the key's path can be appended.
  const std::vector<std::string> site = {"site", "--zip", (folder / "Z").string(), "--version", "1.3", "--build", "42",
                                         "--minimum-os", "14.0", "--notes", "x", "--base-url", "https://u.test/updates",
                                         "--folder", (folder / "S").string(), "--key"};
  auto withKey = site;
  withKey.push_back((folder / "short").string());
  const auto shortKey = runRelease(withKey);
  EXPECT_EQ(shortKey.status, 1);
  EXPECT_EQ(shortKey.err, "velmo-release: " + (folder / "short").string() + " holds 3 bytes, not an Ed25519 key of 32\n");
  // A rejected key must leave no output folder behind, not even an empty one.
  EXPECT_FALSE(fs::exists(folder / "S"));

  const auto missingZip = runRelease({"publish", "--zip", (folder / "none.zip").string(), "--version", "1.0", "--build",
                                      "1", "--folder", (folder / "D").string()});
  EXPECT_EQ(missingZip.status, 1);
  EXPECT_THAT(missingZip.err, HasSubstr((folder / "none.zip").string()));
  EXPECT_FALSE(fs::exists(folder / "D/latest.json"));

  // Status 2 is for a command given wrongly and 1 for work that failed. The repo folder does not
  // exist in this test, yet the complaint is about the options, so they are judged first.
  const auto usage = runRelease({"bump", (folder / "repo").string()});
  EXPECT_EQ(usage.status, 2);
  EXPECT_THAT(usage.err, HasSubstr("velmo-release: bump needs --ios, --mac or both\nusage: velmo-release bump"));
  const auto noRepo = runRelease({"bump", "--ios", (folder / "nowhere").string()});
  EXPECT_EQ(noRepo.status, 1);
  EXPECT_THAT(noRepo.err, HasSubstr("ios/project.yml"));
}

}  // namespace
}  // namespace velmo::testing
