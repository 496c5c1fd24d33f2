/*
 * Runs an UpdateChannel against real files in a temporary folder and checks both what its calls
 * return and what is then on disk. Small helpers write archives and read back names, contents and
 * permission bits, and the fixture gives each test its own channel folder. Publishing puts the
 * archive in place before the manifest that names it, and it also prunes old builds. The failure
 * tests therefore look at what remains after a throw, since an archive already in place is not
 * taken back.
 */
#include "VelmoRelease/FileDigest.h"
#include "VelmoRelease/UpdateChannel.h"

#include "tests/Support/TemporaryHome.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

namespace velmo {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The names in a folder.
std::set<std::string> namesIn(const fs::path& folder) {
  // A set, because directory iteration has no fixed order; hidden names are listed too, so a
  // leftover temporary file would show up in the comparisons.
  std::set<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.insert(entry.path().filename().string());
  return out;
}

// Keeps the permission bits and drops the file type. The struct starts zeroed, so a stat that
// fails yields 0 and the comparison with 0644 fails.
unsigned modeOf(const fs::path& file) {
  struct stat st {};
  ::stat(file.c_str(), &st);
  return st.st_mode & 07777;
}

class UpdateChannelTest : public ::testing::Test {
 protected:
  // An archive of the given build, outside the channel folder.
  fs::path archive(std::int64_t build) {
    // The build number is in both the name and the contents, so a test can tell from the copied
    // bytes which archive was published.
    const fs::path file = temporary / ("build-" + std::to_string(build) + ".zip");
    testing::writeFile(file, "zip of build " + std::to_string(build));
    return file;
  }
  // Writes each file with its own name as contents; the tests that use it look at names, not at
  // what is inside.
  void fill(std::initializer_list<std::string> names) {
    for (const std::string& name : names) testing::writeFile(channel.folder / name, name);
  }

  // Must be declared before channel, whose initializer builds its path from it.
  testing::TemporaryHome temporary;
  // Two levels deep, so that a version with "../.." in it would land in "a", still inside the
  // temporary folder, where a test can look for it.
  UpdateChannel channel{temporary / "a" / "channel"};
};

TEST_F(UpdateChannelTest, TheDefaultFolderIsTheOneNamedOrTheCloudDrives) {
  const fs::path home = "/home/ana";
  const fs::path cloud = home / "Library/Mobile Documents/com~apple~CloudDocs/Velmo Dassik/Updates";
  EXPECT_EQ(UpdateChannel::defaultFolder(home, {{"VELMO_UPDATES_DIR", "/srv/updates"}}), fs::path("/srv/updates"));
  // A variable that is set but empty counts as not set, so the cloud folder is used.
  EXPECT_EQ(UpdateChannel::defaultFolder(home, {{"VELMO_UPDATES_DIR", ""}}), cloud);
  EXPECT_EQ(UpdateChannel::defaultFolder(home, {}), cloud);
  EXPECT_EQ(channel.manifestURL(), channel.folder / "latest.json");
}

TEST_F(UpdateChannelTest, PublishingCopiesTheArchiveAndNamesItInLatestJSON) {
  const fs::path zip = archive(13);
  const auto publication = channel.publish(zip, "1.0", 13);
  const UpdateManifest expected{"1.0", 13, "VelmoDassik-1.0-13.zip", FileDigest::sha256(zip)};
  // The empty second part says that a first publication removes nothing.
  EXPECT_EQ(publication, (UpdateChannel::Publication{expected, {}}));
  EXPECT_EQ(namesIn(channel.folder), (std::set<std::string>{"VelmoDassik-1.0-13.zip", "latest.json"}));
  EXPECT_EQ(testing::contents(channel.folder / "VelmoDassik-1.0-13.zip"), "zip of build 13");
  EXPECT_EQ(testing::contents(channel.folder / "latest.json"), expected.encoded());
  // Others may read what is published.
  EXPECT_EQ(modeOf(channel.folder / "latest.json"), 0644u);
  EXPECT_EQ(modeOf(channel.folder / "VelmoDassik-1.0-13.zip"), 0644u);

  // The same build again replaces both and removes nothing.
  testing::writeFile(zip, "zip of build 13, again");
  // The name comes from version and build, so the second call writes over the same two files and
  // the new digest must reach the manifest.
  const auto again = channel.publish(zip, "1.0", 13);
  EXPECT_THAT(again.removed, IsEmpty());
  EXPECT_EQ(again.manifest.sha256, FileDigest::sha256(zip));
  EXPECT_EQ(testing::contents(channel.folder / "VelmoDassik-1.0-13.zip"), "zip of build 13, again");
  EXPECT_EQ(UpdateManifest::decode(testing::contents(channel.folder / "latest.json")), again.manifest);
  EXPECT_EQ(namesIn(channel.folder).size(), 2u);
}

TEST_F(UpdateChannelTest, PruningKeepsTheNewestBuildsAndTouchesNothingElse) {
  // One folder and keep count, with the names prune must return. The vectors are compared in
  // order, so the oldest build has to come first.
  struct Case {
    std::vector<std::string> names;
    int keep;
    std::vector<std::string> removed;
  } cases[] = {
      {{"VelmoDassik-1.0-10.zip", "VelmoDassik-1.0-11.zip", "VelmoDassik-1.0-12.zip", "VelmoDassik-1.0-13.zip"}, 3,
       {"VelmoDassik-1.0-10.zip"}},
      {{"VelmoDassik-1.0-10.zip", "VelmoDassik-1.0-11.zip", "VelmoDassik-1.0-12.zip", "VelmoDassik-1.0-13.zip"}, 0,
       {"VelmoDassik-1.0-10.zip", "VelmoDassik-1.0-11.zip", "VelmoDassik-1.0-12.zip"}},
      {{"VelmoDassik-1.0-13.zip", "VelmoDassik-1.0-12.zip"}, -5, {"VelmoDassik-1.0-12.zip"}},
      // By build, not by name: 9 is older than 10.
      {{"VelmoDassik-2.0-9.zip", "VelmoDassik-1.0-10.zip"}, 1, {"VelmoDassik-2.0-9.zip"}},
      // Equal builds by name.
      {{"VelmoDassik-1.0-b-5.zip", "VelmoDassik-1.0-a-5.zip", "VelmoDassik-1.0-c-5.zip"}, 2, {"VelmoDassik-1.0-a-5.zip"}},
      {{"VelmoDassik-1.0-5.zip"}, 3, {}},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty folder; files left by the case before would change which
    // builds are newest.
    fs::remove_all(channel.folder);
    fs::create_directories(channel.folder);
    for (const std::string& name : c.names) testing::writeFile(channel.folder / name, name);
    // Four names that come close to an archive's but are not one. Two of them carry build 1, lower
    // than the builds in the cases, so they would be the first to go if prune matched them.
    fill({"latest.json", ".VelmoDassik-1.0-1.zip.0F2C.tmp", "VelmoDassik-1.0-1.ZIP", "notes.txt"});
    // A keep count below 1 acts as 1: with 0, builds 10, 11 and 12 go and 13 stays, and with -5
    // build 12 goes and 13 stays.
    EXPECT_EQ(channel.prune(c.keep), c.removed) << c.keep;
    auto left = namesIn(channel.folder);
    for (const std::string& name : c.removed) EXPECT_FALSE(left.contains(name)) << name;
    // The 4 are the files added by fill above: with four archives and one removed, 4 - 1 + 4 = 7
    // names are left.
    EXPECT_EQ(left.size(), c.names.size() - c.removed.size() + 4);
  }
  // A folder that does not exist is an error, not an empty list of removals.
  EXPECT_THROW(UpdateChannel{temporary / "missing"}.prune(3), fs::filesystem_error);
}

// Publishing an older build, a rollback, keeps it: latest.json names it.
TEST_F(UpdateChannelTest, PublishingNeverPrunesTheArchiveItJustNamed) {
  fill({"VelmoDassik-1.0-10.zip", "VelmoDassik-1.0-11.zip", "VelmoDassik-1.0-12.zip", "VelmoDassik-1.0-13.zip"});
  // Five archives are present once 9 is copied in. The newest 3 are 11, 12 and 13, and 9 stays
  // because it was just named, so 10 alone goes and four archives remain.
  const auto rollback = channel.publish(archive(9), "1.0", 9, 3);
  EXPECT_THAT(rollback.removed, ElementsAre("VelmoDassik-1.0-10.zip"));
  EXPECT_EQ(namesIn(channel.folder), (std::set<std::string>{"VelmoDassik-1.0-9.zip", "VelmoDassik-1.0-11.zip",
                                                            "VelmoDassik-1.0-12.zip", "VelmoDassik-1.0-13.zip",
                                                            "latest.json"}));
  EXPECT_EQ(UpdateManifest::decode(testing::contents(channel.manifestURL())).file, "VelmoDassik-1.0-9.zip");
  // So does the mirror's keep count of 1 under a higher build.
  EXPECT_THAT(channel.prune(1, "VelmoDassik-1.0-9.zip"), ElementsAre("VelmoDassik-1.0-11.zip", "VelmoDassik-1.0-12.zip"));
  // Build 13 fills the keep count of 1 and build 9 stays as the named file, on top of that count.
  EXPECT_EQ(namesIn(channel.folder),
            (std::set<std::string>{"VelmoDassik-1.0-9.zip", "VelmoDassik-1.0-13.zip", "latest.json"}));
}

TEST_F(UpdateChannelTest, AFailedStepStopsThePublicationWithWhatWentWrong) {
  const fs::path zip = archive(5);
  // A rename onto a folder fails: the error names the destination and the system's error, and
  // the archive renamed before it stays.
  fs::create_directories(channel.folder / "latest.json" / "inside");
  try {
    channel.publish(zip, "1.0", 5);
    // Reached only if publish returns; without it a publication that wrongly succeeded would pass
    // the test.
    ADD_FAILURE() << "published over a folder";
  } catch (const fs::filesystem_error& error) {
    EXPECT_EQ(error.path1(), channel.manifestURL());
    EXPECT_NE(error.code().value(), 0);
    EXPECT_EQ(error.code().category(), std::generic_category());
  }
  // The archive and the folder standing where the manifest should go are the only names, so no
  // temporary file is left behind.
  EXPECT_EQ(namesIn(channel.folder), (std::set<std::string>{"VelmoDassik-1.0-5.zip", "latest.json"}));

  EXPECT_THROW(channel.publish(temporary / "missing.zip", "1.0", 6), fs::filesystem_error);
  EXPECT_FALSE(fs::exists(channel.folder / "VelmoDassik-1.0-6.zip"));
  // Versions and builds that name another file or build are refused before anything is written.
  for (const auto& [version, build] : std::vector<std::pair<std::string, std::int64_t>>{
           {"1.0/../../x", 5}, {"1.0", -5}, {"1.0-", -5}, {"bad\xff", 5}}) {
    // With build -5 the name would end in "--5.zip", which reads back as build 5, not -5. The
    // version with slashes would resolve to "x-5.zip" one folder above the channel, which is
    // checked below.
    EXPECT_THROW(channel.publish(zip, version, build), std::invalid_argument) << version << " " << build;
  }
  // Still the two names from the failed publication above.
  EXPECT_EQ(namesIn(channel.folder).size(), 2u);
  EXPECT_FALSE(fs::exists(temporary / "a" / "x-5.zip"));
}

}  // namespace
}  // namespace velmo
