/*
 * Exercises adding our hook entries to an agent's JSON settings file and taking them out again, on
 * real files in a temporary home. The fixture builds a fresh installer for every call, so an
 * install and a later uninstall share nothing but what is on disk: the settings file, the backups
 * and the tool's binary. The home's fixed clock makes backup names predictable. Expectations
 * compare parsed JSON where only content matters and raw bytes where the user's own formatting has
 * to survive. The later tests let the file change, or leave temporary files about, in the middle
 * of a run.
 */
#include "VelmoMacUI/AgentHooks/HooksFileInstaller.h"
#include "VelmoMacUI/AgentHooks/AgentFile.h"

#include "tests/VelmoMacUI/SetupTesting.h"

#include <gmock/gmock.h>

namespace velmo::testing {
namespace {

using nlohmann::json;
using Entry = ClaudeHooks::Entry;
using Shape = HookFileLayout::Shape;
using Outcome = HookInstallOutcome;

// The two entries differ on purpose: "Ask" has a matcher and an argument after the hook command,
// "Stop" has neither. The named shape writes these two cases differently, so both are needed.
std::vector<Entry> testEntries(std::string_view velmoBin) {
  const std::string hook = velmoCommand(velmoBin, "hook", "demo");
  return {{.event = "Ask", .matcher = "*", .command = hook + " --wait 60", .timeout = 90},
          {.event = "Stop", .command = hook, .timeout = 10}};
}

// The layout gets testEntries as a function, so the entries are built from the path of the tool
// the installer is given. The last argument decides by pattern which commands are ours, which
// finds entries written with another path to the tool.
HookFileLayout testLayout(Shape shape) {
  return HookFileLayout("demo", "demo-hooks", std::move(shape), testEntries,
                      [](std::string_view command) { return HookFileLayout::isVelmoHook(command, "demo"); });
}

class HooksFileInstallerTest : public ::testing::Test {
 protected:
  // Returns a new installer each time. The shape is a parameter because the same file is tested
  // with groups, flat entries and a named member.
  HooksFileInstaller installer(Shape shape = Shape::groups()) const {
    return HooksFileInstaller(testLayout(std::move(shape)), file, home.backupDir(), home.velmoBin().string(),
                              home.clock());
  }
  // The command an installed entry must hold, built the way testEntries builds it. `rest` is
  // appended unquoted, so it must start with its own space, as in " --wait 60".
  std::string ours(const char* rest = "") const {
    return velmoCommand(home.velmoBin().string(), "hook", "demo") + rest;
  }
  // The file's bytes must be the old ones.
  void expectUntouched(const std::string& before) const {
    EXPECT_EQ(readText(file), before);
    EXPECT_THAT(home.backups(), ::testing::IsEmpty());
  }

  SetupHome home;
  // Initialised from `home`, so it must stay declared after it. Neither the file nor its .demo
  // folder is created here: a test that needs content writes it first.
  fs::path file = home / ".demo/settings.json";
};

TEST_F(HooksFileInstallerTest, InstallOnNoFileMakesAPrivateFileAndThenLeavesItAlone) {
  EXPECT_EQ(installer().install(), Outcome::changed());
  // A file that we create may be read and written by its owner alone. An existing file keeps its
  // own mode instead, as the next tests check.
  EXPECT_EQ(modeOf(file), 0600u);
  // There was no earlier file, so there is nothing to back up, and the outcome above equals a
  // plain changed() without a backup path.
  EXPECT_THAT(home.backups(), ::testing::IsEmpty());
  const json written = jsonAt(file);
  // The expected text is parsed, so spacing and member order do not count here. The "type" member
  // comes from the shape, as the entry itself has no such field.
  EXPECT_EQ(written["hooks"]["Ask"], json::parse(R"([{"hooks":[{"command":")" + ours(" --wait 60") +
                                                 R"(","timeout":90,"type":"command"}],"matcher":"*"}])"));
  EXPECT_EQ(readText(file), HooksFileInstaller::serialize(written));
  EXPECT_TRUE(readText(file).ends_with("}\n"));

  // Installing twice must not add a second group: our entry is recognised, the merged content
  // equals what is there, and no write follows.
  EXPECT_EQ(installer().install(), Outcome::unchanged());
  // Re-indented by the user: the same content, so nothing is written.
  writeText(file, jsonAt(file).dump(7));
  const std::string reindented = readText(file);
  EXPECT_EQ(installer().install(), Outcome::unchanged());
  expectUntouched(reindented);
}

TEST_F(HooksFileInstallerTest, TheUsersFileKeepsItsContentModeAndBytes) {
  // The odd spacing is deliberate. Serialising the parsed JSON again would not give these bytes,
  // so the comparison after uninstall passes only if the text came back from the backup.
  const std::string users = "{ \"model\" :\"opus\",\n  \"hooks\": {\"Stop\": [ {\"hooks\":[{\"type\":\"command\","
                            "\"command\":\"say done\"}]} ]}}";
  writeText(file, users, fs::perms(0644));
  const auto installed = installer().install();
  ASSERT_EQ(installed.kind, Outcome::Kind::changed);
  // The backup path is optional in the outcome, so it is asserted before the lines below
  // dereference it.
  ASSERT_TRUE(installed.backup);
  EXPECT_EQ(installed.backup->filename().string(), "demo-hooks." + AgentFile::stamp(home.now) + ".json");
  EXPECT_EQ(readText(*installed.backup), users);
  // The copy is private even though the original is 0644: the backup does not take over the file's
  // mode, while the rewritten file does.
  EXPECT_EQ(modeOf(*installed.backup), 0600u);
  EXPECT_EQ(modeOf(home.backupDir()), 0700u);
  EXPECT_EQ(modeOf(file), 0644u);
  const json written = jsonAt(file);
  EXPECT_EQ(written["model"], "opus");
  // Our group is appended after the user's. Index 0 must still be "say done" and index 1 ours, so
  // the user's hooks keep their place.
  ASSERT_EQ(written["hooks"]["Stop"].size(), 2u);
  EXPECT_EQ(written["hooks"]["Stop"][0]["hooks"][0]["command"], "say done");
  EXPECT_EQ(written["hooks"]["Stop"][1]["hooks"][0]["command"], ours());

  // Taking our group out leaves content equal to that of the backup, so the backup's bytes are put
  // back instead of a newly formatted file.
  const auto removed = installer().uninstall();
  EXPECT_EQ(removed.kind, Outcome::Kind::changed);
  EXPECT_EQ(readText(file), users);
  EXPECT_EQ(modeOf(file), 0644u);
  // Uninstall makes a backup of the installed file too. The clock has not moved, so both backups
  // have the same stamp and the second gets "-2" rather than overwriting the first.
  EXPECT_THAT(home.backups(), ::testing::SizeIs(2));
  EXPECT_EQ(removed.backup->filename().string(), "demo-hooks." + AgentFile::stamp(home.now) + "-2.json");
}

TEST_F(HooksFileInstallerTest, TheFileKeepsAModeTheUmaskWouldNotGive) {
  writeText(file, "{}", fs::perms(0666));
  // With umask 077 a file created as 0666 ends up as 0600, so the mode must be set explicitly
  // after creation. The umask belongs to the whole process, so the old one is restored before any
  // expectation can end the test.
  const mode_t old = ::umask(077);
  const auto outcome = installer().install();
  ::umask(old);
  EXPECT_EQ(outcome.kind, Outcome::Kind::changed);
  EXPECT_EQ(modeOf(file), 0666u);
  // No temporary file is left beside it.
  EXPECT_THAT(filesIn(file.parent_path()), ::testing::ElementsAre(file));
}

TEST_F(HooksFileInstallerTest, OnlyTheWrongTypeOfAPartToEditIsMalformed) {
  // In order: an array and a string instead of an object, JSON that is cut off, "hooks" as an
  // array, an event as an object, an event as null, and bytes that are not UTF-8. "Stop" and "Ask"
  // are events we edit, so their values must be arrays.
  for (const char* text : {"[]", "\"text\"", "{", "{\"hooks\":[]}", "{\"hooks\":{\"Stop\":{}}}",
                           "{\"hooks\":{\"Ask\":null}}", "\xff\xfe"}) {
    SCOPED_TRACE(text);
    writeText(file, text);
    for (const bool install : {true, false}) {
      try {
        // Both directions must refuse with the same error. Without the ADD_FAILURE below, a call
        // that returned normally would pass unnoticed.
        install ? installer().install() : installer().uninstall();
        ADD_FAILURE() << "no error";
      } catch (const HooksFileError& error) {
        EXPECT_EQ(error, HooksFileError::malformed(file));
      }
    }
    expectUntouched(text);
  }
  // "Other" is an object too, but no entry of ours belongs to that event, so its type is not
  // checked and its value is carried over. The same holds for "list".
  writeText(file, R"({"hooks":{"Other":{"x":1}},"list":[]})");
  EXPECT_EQ(installer().install().kind, Outcome::Kind::changed);
  EXPECT_EQ(jsonAt(file)["hooks"]["Other"], json({{"x", 1}}));
}

TEST_F(HooksFileInstallerTest, ABlankFileIsAnEmptyObject) {
  // Whitespace alone is no valid JSON, yet it is read as {} and not reported as malformed.
  // Uninstall then finds nothing of ours and writes nothing.
  writeText(file, " \n\t\n");
  EXPECT_EQ(installer().uninstall(), Outcome::unchanged());
  const auto installed = installer().install();
  EXPECT_EQ(readText(*installed.backup), " \n\t\n");
  // Nothing of the user's is left, and the blank backup is no JSON to restore: deleted.
  EXPECT_EQ(installer().uninstall().kind, Outcome::Kind::changed);
  // The file existed before the install, but after removal the content is empty and no backup
  // parses to the same content, so the file is deleted instead of being left as {}.
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(HooksFileInstallerTest, AHookTheUserPutIntoOurGroupSurvives) {
  ASSERT_EQ(installer().install(), Outcome::changed());
  json object = jsonAt(file);
  // The group now holds two hooks, ours first and the user's second. Removing whole groups that
  // contain our command would lose the user's one.
  object["hooks"]["Ask"][0]["hooks"].push_back({{"type", "command"}, {"command", "log-ask"}});
  writeText(file, object.dump());

  EXPECT_EQ(installer().install().kind, Outcome::Kind::changed);
  const json ask = jsonAt(file)["hooks"]["Ask"];
  // Our hook is taken out of the shared group and added again in a group of its own at the end.
  // The user's group stays first with its matcher, which makes two groups.
  ASSERT_EQ(ask.size(), 2u);
  EXPECT_EQ(ask[0], json::parse(R"({"hooks":[{"type":"command","command":"log-ask"}],"matcher":"*"})"));
  EXPECT_EQ(ask[1]["hooks"][0]["command"], ours(" --wait 60"));
  // The split must settle after one run: once ours is in its own group, another install has
  // nothing to change.
  EXPECT_EQ(installer().install(), Outcome::unchanged());

  EXPECT_EQ(installer().uninstall().kind, Outcome::Kind::changed);
  EXPECT_EQ(jsonAt(file), json::parse(R"({"hooks":{"Ask":[{"hooks":[{"type":"command","command":"log-ask"}],
                                          "matcher":"*"}]}})"));
}

TEST_F(HooksFileInstallerTest, OurEntriesAreFoundByPathOrByPattern) {
  // Four items: our command under an old path, found by the pattern; the current binary with other
  // arguments, found by its path; "demox", which only begins like our name; and a plain string.
  // The first two are replaced by one new group, so 4 - 2 + 1 = 3 remain.
  const std::string older = R"({"hooks":{"Stop":[{"hooks":[{"command":"/old/place/velmo hook demo"}]},
      {"hooks":[{"command":")" + home.velmoBin().string() + R"( --anything"}]},
      {"hooks":[{"command":"velmo hook demox"}]}, "note"]}})";
  writeText(file, older);
  EXPECT_EQ(installer().install().kind, Outcome::Kind::changed);
  const json stop = jsonAt(file)["hooks"]["Stop"];
  ASSERT_EQ(stop.size(), 3u);
  EXPECT_EQ(stop[0]["hooks"][0]["command"], "velmo hook demox");
  EXPECT_EQ(stop[1], "note");
  EXPECT_EQ(stop[2]["hooks"][0]["command"], ours());
}

TEST_F(HooksFileInstallerTest, FlatFilesGetAVersionOnlyWhenTheyHaveNone) {
  // In the flat shape each event holds the command objects directly, without an inner "hooks"
  // array or a "type", and the file gets a top-level "version".
  EXPECT_EQ(installer(Shape::flat()).install(), Outcome::changed());
  EXPECT_EQ(jsonAt(file)["version"], 1);
  EXPECT_EQ(jsonAt(file)["hooks"]["Ask"][0], json({{"command", ours(" --wait 60")}, {"timeout", 90}, {"matcher", "*"}}));
  EXPECT_EQ(installer(Shape::flat()).uninstall().kind, Outcome::Kind::changed);
  // Uninstall does not take the version back out, so the file is not empty and stays, with an
  // empty "hooks" object. Compare the groups shape, where such a file is deleted.
  EXPECT_EQ(jsonAt(file), json::parse(R"({"hooks":{},"version":1})"));

  // A version that is present is kept whatever its type, here a string. After uninstall the
  // content equals the backup's, so the exact bytes return, including the space after the colon.
  const std::string versioned = R"({"version": "x"})";
  writeText(file, versioned);
  installer(Shape::flat()).install();
  EXPECT_EQ(jsonAt(file)["version"], "x");
  installer(Shape::flat()).uninstall();
  EXPECT_EQ(readText(file), versioned);
}

TEST_F(HooksFileInstallerTest, TheNamedMemberIsOursWhole) {
  const Shape named = Shape::named("velmo-dassik");
  // The member under our name has to be an object. An array there is refused, not overwritten,
  // although the member is otherwise ours to replace.
  writeText(file, R"({"velmo-dassik":[]})");
  EXPECT_THROW(installer(named).install(), HooksFileError);

  // Three members to tell apart: the one with our name, whose "mine" is replaced without regard to
  // its content; "old", which holds nothing but our command; and "mixed", which also holds a
  // command of the user's.
  const std::string users = R"({"velmo-dassik":{"Ask":[{"command":"mine"}]},
      "old":{"Ask":[{"hooks":[{"command":"/x/velmo hook demo"}]}]},
      "mixed":{"Ask":[{"command":"/x/velmo hook demo"},{"command":"lint"}]}, "n": 1})";
  writeText(file, users);
  EXPECT_EQ(installer(named).install().kind, Outcome::Kind::changed);
  json written = jsonAt(file);
  // "old" goes as a whole because no hook of anyone else is in it. "mixed" stays as it was, our
  // command included: in this shape a member is removed entirely or not at all.
  EXPECT_FALSE(written.contains("old"));
  EXPECT_TRUE(written.contains("mixed"));
  // The two entries take different forms: "Ask" has a matcher, so its command sits in a group,
  // while "Stop" has none and is written as a bare command object.
  EXPECT_EQ(written["velmo-dassik"], json::parse(R"({"Ask":[{"hooks":[{"command":")" + ours(" --wait 60") +
                                                R"(","timeout":90,"type":"command"}],"matcher":"*"}],
      "Stop":[{"command":")" + ours() + R"(","timeout":10,"type":"command"}]})"));
  EXPECT_EQ(installer(named).uninstall().kind, Outcome::Kind::changed);
  EXPECT_EQ(jsonAt(file), json::parse(R"({"mixed":{"Ask":[{"command":"/x/velmo hook demo"},{"command":"lint"}]},"n":1})"));
}

TEST_F(HooksFileInstallerTest, WithoutTheToolInstallFailsAndUninstallStillWorks) {
  // Installed while the binary exists, so that the uninstall further down has something to remove.
  installer().install();
  const std::string installed = readText(file);
  fs::remove(home.velmoBin());
  try {
    installer().install();
    ADD_FAILURE() << "no error";
  } catch (const HooksFileError& error) {
    EXPECT_EQ(error, HooksFileError::missingCLI(home.velmoBin().string()));
  }
  // The check for the tool comes before any writing, so the failed install leaves the earlier
  // hooks in place.
  EXPECT_EQ(readText(file), installed);
  // Removal does not need the binary. Otherwise hooks that point to a deleted tool could no longer
  // be taken out.
  EXPECT_EQ(installer().uninstall().kind, Outcome::Kind::changed);
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(HooksFileInstallerTest, UninstallOfNothingTouchesNothing) {
  EXPECT_EQ(installer().uninstall(), Outcome::unchanged());
  EXPECT_FALSE(fs::exists(file));
  // Not even the backup folder may appear: it is created when there is something to back up, not
  // on every run.
  EXPECT_FALSE(fs::exists(home.backupDir()));
  // A hook of somebody else under one of our events is still nothing of ours, so the answer stays
  // unchanged.
  writeText(file, R"({"hooks":{"Stop":[{"hooks":[{"command":"say"}]}]}})");
  EXPECT_EQ(installer().uninstall(), Outcome::unchanged());
}

TEST_F(HooksFileInstallerTest, ALinkBecomesARegularFileWithItsTargetsMode) {
  // The path is a link to a file kept elsewhere, as people do with their dotfiles. The mode 0640
  // differs from the 0600 of a new file, which shows that it is read through the link.
  const fs::path target = home / "dotfiles/settings.json";
  writeText(target, "{}", fs::perms(0640));
  fs::create_directories(file.parent_path());
  fs::create_symlink(target, file);
  EXPECT_EQ(installer().install().kind, Outcome::Kind::changed);
  // The new file is renamed over the path, which replaces the link itself. The target therefore
  // keeps its old "{}" and the user still has it.
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(modeOf(file), 0640u);
  EXPECT_EQ(readText(target), "{}");
}

TEST_F(HooksFileInstallerTest, SomethingUnreadableAtThePathIsAnError) {
  // A folder at the file's path exists but cannot be read as a file. It must not pass for a
  // missing file, so the filesystem error goes on to the caller.
  fs::create_directories(file);
  EXPECT_THROW(installer().install(), fs::filesystem_error);
  EXPECT_THROW(installer().uninstall(), fs::filesystem_error);
}

TEST_F(HooksFileInstallerTest, UninstallRestoresTheNewestMatchingBackup) {
  // The first two texts are the same JSON with different bytes, so the file's bytes afterwards
  // tell which backup was chosen. The third has another value and must not match.
  const std::string spaced = "{ \"a\" : 1 }", tight = "{\"a\":1}", other = "{\"a\":2}";
  fs::create_directories(home.backupDir());
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  // After removal the content is {"a":1}. The third backup has the latest name but holds 2, and
  // the fourth has the right content but another prefix, so the choice is between the first two.
  const std::pair<const char*, const std::string*> backups[] = {
      {"demo-hooks.20200101-000000.json", &spaced}, {"demo-hooks.20200101-000001.json", &tight},
      {"demo-hooks.20300101-000000.json", &other},  {"other.20300101-000000.json", &spaced}};
  for (const auto& [name, text] : backups) {
    writeText(home.backupDir() / name, *text);
    // All four get the same date an hour back, so that the name has to decide between equal dates,
    // and so that one of them can be made newer below.
    fs::last_write_time(home.backupDir() / name, old);
  }
  writeText(file, R"({"a":1,"hooks":{"Stop":[{"hooks":[{"command":"velmo hook demo"}]}]}})");
  installer().uninstall();
  // Equal dates: the later name wins.
  EXPECT_EQ(readText(file), tight);
  // One minute later than the rest, the earlier name now wins: the date counts first and the name
  // only breaks ties.
  fs::last_write_time(home.backupDir() / "demo-hooks.20200101-000000.json", old + std::chrono::minutes(1));
  writeText(file, R"({"a":1,"hooks":{"Stop":[{"hooks":[{"command":"velmo hook demo"}]}]}})");
  installer().uninstall();
  EXPECT_EQ(readText(file), spaced);
}

// The agent saves its file while we change it (our clock names the backup between the read
// and the rename, so the save goes there): the merge starts again from the agent's save, and
// the user's new rule stays. An agent that saves at every try makes setup give up with the
// agent's last save in place.
TEST_F(HooksFileInstallerTest, ASaveWhileWeChangeTheFileIsMergedAgain) {
  // The rules contain `)"`, which would end a plain raw string, hence the delimiter j.
  const std::string users = R"j({"permissions":{"deny":["Bash(rm:*)"]}})j";
  const std::string saved = R"j({"permissions":{"deny":["Bash(rm:*)","Read(.env)"]}})j";
  int saves = 0, calls = 0;
  // Builds an installer whose clock saves the file as a side effect, up to `saves` times, and
  // counts its calls. The count is raised before text() gets it, so the first save is number 1.
  const auto saving = [&](std::function<std::string(int)> text) {
    return HooksFileInstaller(testLayout(Shape::groups()), file, home.backupDir(), home.velmoBin().string(),
                              [&, text] {
                                if (calls++ < saves) writeText(file, text(calls));
                                return home.now;
                              });
  };

  writeText(file, users);
  // One save only: the first try finds the file changed and starts again, and the second try runs
  // undisturbed.
  saves = 1;
  const auto installed = saving([&](int) { return saved; }).install();
  ASSERT_EQ(installed.kind, Outcome::Kind::changed);
  EXPECT_EQ(jsonAt(file)["permissions"]["deny"], json::parse(R"j(["Bash(rm:*)","Read(.env)"])j"));
  EXPECT_EQ(jsonAt(file)["hooks"]["Stop"][0]["hooks"][0]["command"], ours());
  // The backup of this change holds the save it was based on.
  EXPECT_EQ(readText(*installed.backup), saved);
  EXPECT_THAT(filesIn(file.parent_path()), ::testing::ElementsAre(file));

  // Uninstall, about to delete a file that held nothing but ours, finds the user's rule instead.
  fs::remove_all(home.backupDir());
  // What an install would make of an empty object. Uninstalling it leaves nothing, so the first
  // try heads for deletion; the save then adds a rule and that decision must be dropped.
  const json onlyOurs = installer().adding(json::object());
  json withRule = onlyOurs;
  withRule["permissions"] = json::parse(R"j({"deny":["Read(.env)"]})j");
  writeText(file, onlyOurs.dump());
  calls = 0;
  // Deleting the file here would lose the rule that was saved a moment before. The second try
  // works on the new content and takes out only our hooks.
  EXPECT_EQ(saving([&](int) { return withRule.dump(); }).uninstall().kind, Outcome::Kind::changed);
  EXPECT_EQ(jsonAt(file), json::parse(R"j({"hooks":{},"permissions":{"deny":["Read(.env)"]}})j"));

  // Saved at every try: the saves keep what each change would change, ours for uninstall.
  saves = 100;
  for (const bool install : {true, false}) {
    SCOPED_TRACE(install ? "install" : "uninstall");
    // Each save has another number, so the file differs from what was read at every try. For
    // uninstall the saves include our hooks, as otherwise there would be nothing to remove and no
    // need to write.
    const auto every = [&](int n) {
      json object = install ? json::object() : onlyOurs;
      object["permissions"] = {{"deny", {"rule " + std::to_string(n)}}};
      return object.dump();
    };
    writeText(file, every(0));
    calls = 0;
    try {
      install ? saving(every).install() : saving(every).uninstall();
      ADD_FAILURE() << "no error";
    } catch (const AgentFile::ChangedMeanwhile& error) {
      EXPECT_EQ(error.path1(), file);
    }
    // One first try and then the permitted rereads, with one clock call for each. The file must
    // hold the save with the number of the last call, so nothing of ours has gone over it.
    EXPECT_EQ(calls, AgentFile::rereadsWhenChanged + 1);
    EXPECT_EQ(readText(file), every(calls));
    EXPECT_THAT(filesIn(file.parent_path()), ::testing::ElementsAre(file));
  }
}

// A setup killed while it wrote left its temporary files; the next run of either kind removes
// them, and only them.
TEST_F(HooksFileInstallerTest, WhatAKilledRunLeftIsRemovedByTheNext) {
  // Two kinds of leftovers: a hidden sibling of the settings file with a unique part in its name,
  // and a hidden .tmp beside the backups. The .swp file also starts with .settings but has neither
  // form, so it must survive.
  const fs::path leftover = file.parent_path() / ".settings.0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.json";
  const fs::path users = file.parent_path() / ".settings.json.swp";
  const fs::path backupLeftover = home.backupDir() / ".demo-hooks.20250101-120000.json.0123456789ab.tmp";
  for (const bool install : {true, false}) {
    SCOPED_TRACE(install ? "install" : "uninstall");
    // Written anew in each round, because the round before has removed two of them. The second
    // round uninstalls what the first one installed.
    for (const auto& path : {leftover, users, backupLeftover}) writeText(path, "partial");
    install ? installer().install() : installer().uninstall();
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_FALSE(fs::exists(backupLeftover));
    EXPECT_TRUE(fs::exists(users));
  }
}

}  // namespace
}  // namespace velmo::testing
