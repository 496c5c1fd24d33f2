/*
 * Tests the installer for hook files that belong wholly to us, with one JSON file and one plugin
 * script. Installing makes the wanted bytes, compares them with the file and, where they differ,
 * saves the old file as a backup before replacing it; uninstalling saves a backup and then removes
 * the file. The installers are built anew for each call, so what carries over between calls is on
 * disk in the temporary home. The clock they are given names the backups, and the last test uses
 * its call to change the file midway.
 */
#include "VelmoMacUI/AgentHooks/OwnHookFileInstaller.h"

#include "VelmoMacUI/AgentHooks/AgentFile.h"
#include "VelmoMacUI/AgentHooks/PluginScripts.h"
#include "tests/VelmoMacUI/SetupTesting.h"

#include <gmock/gmock.h>

namespace velmo::testing {
namespace {

using Outcome = HookInstallOutcome;
using ::testing::IsEmpty;
using ::testing::SizeIs;

class OwnHookFileInstallerTest : public ::testing::Test {
 protected:
  OwnHookFileInstaller json() const {
    return OwnHookFileInstaller(file, home.backupDir(), "copilot-hooks", home.velmoBin().string(), home.clock(),
                                [](std::string_view bin) { return nlohmann::json{{"bin", bin}, {"version", 1}}; });
  }
  // Unlike the JSON installer, this one is given its own check of the bytes, because a script
  // cannot be judged by parsing it as JSON.
  OwnHookFileInstaller script() const {
    return OwnHookFileInstaller(
        plugin, home.backupDir(), "amp-plugin", home.velmoBin().string(), home.clock(),
        [](std::string_view bin) { return PluginScripts::amp(bin, PluginScripts::wait); },
        [](std::string_view bytes) { return PluginScripts::isConnected("amp", bytes); });
  }

  SetupHome home;
  fs::path file = home / ".copilot/hooks/velmo-dassik.json";
  fs::path plugin = home / ".config/amp/plugins/velmo-dassik.js";
};

TEST_F(OwnHookFileInstallerTest, WrittenOnceThenLeftAlone) {
  EXPECT_EQ(json().install(), Outcome::changed());
  EXPECT_EQ(readText(file), json().data());
  // The exact text matters, since an installed file is compared by its bytes: a change in spacing
  // or key order would make files already in place count as different and be replaced with a
  // backup.
  EXPECT_EQ(readText(file), "{\n  \"bin\" : \"" + home.velmoBin().string() + "\",\n  \"version\" : 1\n}\n");
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(json().install(), Outcome::unchanged());
  EXPECT_FALSE(fs::exists(home.backupDir()));
}

TEST_F(OwnHookFileInstallerTest, ARewrittenFileIsReplacedKeepingItsMode) {
  json().install();
  // The same JSON value with other indentation. It is still replaced, so equal meaning is not
  // enough.
  const std::string reindented = jsonAt(file).dump(4);
  writeText(file, reindented, fs::perms(0644));
  const auto outcome = json().install();
  ASSERT_TRUE(outcome.backup);
  EXPECT_EQ(outcome.backup->filename(), "copilot-hooks." + AgentFile::stamp(home.now) + ".json");
  EXPECT_EQ(readText(*outcome.backup), reindented);
  EXPECT_EQ(readText(file), json().data());
  // The file's own 0644 is kept; 0600 is only for a file we create.
  EXPECT_EQ(modeOf(file), 0644u);
  EXPECT_THAT(filesIn(file.parent_path()), ::testing::ElementsAre(file));
}

TEST_F(OwnHookFileInstallerTest, TheToolIsCheckedFirstAndBadContentIsMalformed) {
  json().install();
  // The file in place is already current, so an installer that compared first would report no
  // change. The throw shows that the tool is looked for before that.
  fs::remove(home.velmoBin());
  EXPECT_THROW(json().install(), HooksFileError);
  writeText(home.velmoBin(), "#!/bin/sh\n", fs::perms(0755));
  // Its check refuses whatever bytes it is given, so install ends before writing and the earlier
  // file stays byte for byte.
  const OwnHookFileInstaller broken(file, home.backupDir(), "x", home.velmoBin().string(), home.clock(),
                                    [](std::string_view) { return std::string("[1]"); },
                                    [](std::string_view) { return false; });
  try {
    broken.install();
    ADD_FAILURE() << "no error";
  } catch (const HooksFileError& error) {
    EXPECT_EQ(error, HooksFileError::malformed(file));
  }
  EXPECT_EQ(readText(file), json().data());
}

TEST_F(OwnHookFileInstallerTest, UninstallKeepsWhateverWasThereAsABackup) {
  EXPECT_EQ(script().uninstall(), Outcome::unchanged());
  EXPECT_FALSE(fs::exists(home.backupDir()));
  writeText(plugin, "// edited by hand\n");
  const auto installed = script().install();
  const auto removed = script().uninstall();
  const std::string stamp = AgentFile::stamp(home.now);
  EXPECT_EQ(installed.backup->filename(), "amp-plugin." + stamp + ".js");
  // The clock stands still, so both backups would get the same name; the second gets "-2" and does
  // not overwrite the first.
  EXPECT_EQ(removed.backup->filename(), "amp-plugin." + stamp + "-2.js");
  EXPECT_EQ(readText(*installed.backup), "// edited by hand\n");
  EXPECT_EQ(readText(*removed.backup), script().data());
  EXPECT_FALSE(fs::exists(plugin));
  EXPECT_TRUE(fs::is_directory(plugin.parent_path()));
  EXPECT_THAT(home.backups(), SizeIs(2));
}

TEST_F(OwnHookFileInstallerTest, AnUnreadableFileIsNotReplacedUnseen) {
  // A folder stands at the plugin's path, so reading it fails. The error must come out, because
  // taking it for a missing file would skip the backup.
  fs::create_directories(plugin);
  EXPECT_THROW(script().install(), fs::filesystem_error);
  EXPECT_THROW(script().uninstall(), fs::filesystem_error);
  EXPECT_THAT(home.backups(), IsEmpty());
}

// The user edits the file while we replace it (our clock names the backup in between): the
// edit is read again and saved in the backup before the file becomes ours, or, edited at every
// try, stays in place; and what a killed run left beside the file goes.
TEST_F(OwnHookFileInstallerTest, AnEditWhileWeReplaceTheFileIsBackedUpOrKept) {
  int saves = 0, calls = 0;
  const auto editing = [&] {
    return OwnHookFileInstaller(file, home.backupDir(), "copilot-hooks", home.velmoBin().string(), [&] {
      // The old count is compared and the new one written: with saves at 1, the first call writes
      // edit 1 and the second leaves the file alone, so the second try succeeds.
      if (calls++ < saves) writeText(file, "{\"edit\":" + std::to_string(calls) + "}");
      return home.now;
    }, [](std::string_view bin) { return nlohmann::json{{"bin", bin}}; });
  };
  const fs::path leftover = file.parent_path() / ".velmo-dassik.00000000-0000-4000-8000-00000000000A.tmp";
  writeText(leftover, "partial");
  writeText(file, "{}");
  saves = 1;
  const auto outcome = editing().install();
  ASSERT_TRUE(outcome.backup);
  EXPECT_EQ(readText(*outcome.backup), "{\"edit\":1}");
  EXPECT_EQ(readText(file), editing().data());
  EXPECT_THAT(filesIn(file.parent_path()), ::testing::ElementsAre(file));

  calls = 0;
  // More edits than there are tries, so every try finds the file changed.
  saves = 100;
  EXPECT_THROW(editing().uninstall(), AgentFile::ChangedMeanwhile);
  EXPECT_EQ(readText(file), "{\"edit\":" + std::to_string(calls) + "}");
  // One clock call for the first try and one for each reread. The file still holds the edit of the
  // last call.
  EXPECT_EQ(calls, AgentFile::rereadsWhenChanged + 1);
}

}  // namespace
}  // namespace velmo::testing
