/*
 * Checks the table of agents and what is derived from it: raw ids, matchers, installers, link
 * state and presence. Installers and detection are run against the same temporary home, so a file
 * that one writes and the other cannot read shows up at once. Presence is tried with small sets of
 * folders, files and programs, many of them near misses.
 */
#include "VelmoMacUI/Setup/HookAgent.h"

#include "VelmoMacUI/AgentHooks/AgentFile.h"
#include "tests/VelmoMacUI/SetupTesting.h"

#include <gmock/gmock.h>

namespace velmo {
namespace {

using testing::writeText;
namespace fs = std::filesystem;

TEST(HookAgent, IdsAndWhatFollowsFromThem) {
  // Every case has its row, in the order of the cases.
  ASSERT_EQ(HookAgents::rows().size(), HookAgents::allCases.size());
  // The rows must follow allCases exactly, so a new agent needs its row at the same position in
  // both.
  for (std::size_t i = 0; i < HookAgents::allCases.size(); ++i) {
    EXPECT_EQ(HookAgents::rows()[i].agent, HookAgents::allCases[i]);
  }
  EXPECT_EQ(fromRawValue<HookAgent>("droid"), HookAgent::droid);
  // Ids match exactly, including case. "factory" is no id either, although droid's folder is
  // called .factory.
  EXPECT_EQ(fromRawValue<HookAgent>("Copilot"), std::nullopt);
  EXPECT_EQ(fromRawValue<HookAgent>("factory"), std::nullopt);
  std::vector<std::string_view> plugins, withMatcher;
  for (const HookAgent agent : HookAgents::allCases) {
    if (HookAgents::isPlugin(agent)) plugins.push_back(rawValue(agent));
    // An agent without a matcher gives an empty result and is left out, so the list below also
    // pins which agents have none.
    if (HookAgents::currentMatcher(agent)) withMatcher.push_back(rawValue(agent));
  }
  EXPECT_THAT(plugins, ::testing::ElementsAre("opencode", "kilo", "amp"));
  EXPECT_THAT(withMatcher, ::testing::ElementsAre("copilot", "droid", "grok"));
  EXPECT_EQ(HookAgents::currentMatcher(HookAgent::copilot), "bash|create|edit");
  EXPECT_TRUE(HookAgents::supportsReadOnlyPass(HookAgent::grok));
  EXPECT_FALSE(HookAgents::supportsReadOnlyPass(HookAgent::kiro));
  EXPECT_EQ(HookAgents::name(HookAgent::kilo), "Kilo Code");
}

// Each installer connects its agent in its own file, as detection reads it, and disconnects it.
TEST(HookAgent, InstallersConnectWhatDetectionReads) {
  testing::SetupHome home;
  const SetupDependencies dependencies = testing::dependencies(home);
  for (const HookAgent agent : HookAgents::allCases) {
    SCOPED_TRACE(rawValue(agent));
    const auto installer = HookAgents::installer(agent, dependencies);
    // The agents share one home, and each starts unconnected there. The first install reports a
    // change, and the second finds its own entry and must report none, so repeated installs do not
    // pile up entries.
    EXPECT_EQ(installer->install(), HookInstallOutcome::changed());
    EXPECT_TRUE(fs::exists(HookAgents::file(agent, dependencies.paths)));
    EXPECT_EQ(HookAgents::link(agent, dependencies.paths), AgentLink::connected);
    EXPECT_EQ(installer->install(), HookInstallOutcome::unchanged());
    // Only the kind is compared, so a backup in the outcome would not matter here.
    EXPECT_EQ(installer->uninstall().kind, HookInstallOutcome::Kind::changed);
    EXPECT_EQ(HookAgents::link(agent, dependencies.paths), AgentLink::notConnected);
  }
  const fs::path plugin = home / ".config/opencode/plugins/velmo-dassik.js";
  // A file at the plugin's path that is not ours: installing has to save it before replacing it.
  writeText(plugin, "// mine\n");
  // Backup names carry the stamp of home.now, which has not moved, so a backup left by the loop
  // could have the same name.
  fs::remove_all(home.backupDir());
  const auto outcome = HookAgents::installer(HookAgent::opencode, dependencies)->install();
  ASSERT_TRUE(outcome.backup);
  // The name is made of a label, the stamp and the extension of the saved file, which keeps its
  // old text.
  EXPECT_EQ(outcome.backup->filename(), "opencode-plugin." + AgentFile::stamp(home.now) + ".js");
  EXPECT_EQ(testing::readText(*outcome.backup), "// mine\n");
}

TEST(HookAgent, PresenceByProgramsAppsAndFolders) {
  struct Case {
    HookAgent agent;
    std::vector<std::string> folders, files, programs;
    bool present;
  };
  // An agent's hooks folder and names with a leading dot do not prove it is there: .kiro/hooks
  // with .kiro/.settings is not enough, but with .kiro/settings.json it is. An extension folder is
  // matched from its start and without regard to case, so KiloCode.Kilo-Code-4.2.0 counts and
  // other.kilocode.kilo-code-1 does not.
  const Case cases[] = {
      {HookAgent::kiro, {".kiro/hooks", ".kiro/.x"}, {".kiro/.settings"}, {}, false},
      {HookAgent::kiro, {".kiro/hooks"}, {".kiro/settings.json"}, {}, true},
      {HookAgent::kiro, {}, {}, {"kiro-cli"}, true},
      {HookAgent::qwen, {}, {".qwen/settings.json"}, {}, false},
      {HookAgent::qwen, {".qwen/tmp"}, {}, {}, true},
      {HookAgent::kilo, {".vscode/extensions/KiloCode.Kilo-Code-4.2.0"}, {}, {}, true},
      {HookAgent::kilo, {".vscode/extensions/other.kilocode.kilo-code-1"}, {}, {}, false},
      {HookAgent::kilo, {".local/share/kilo"}, {}, {}, true},
      {HookAgent::amp, {}, {".amp/bin/amp"}, {}, false},
      {HookAgent::amp, {}, {}, {"amp"}, true},
      {HookAgent::droid, {}, {".factory/settings.json"}, {}, false},
      {HookAgent::droid, {".factory/projects"}, {}, {}, true},
      {HookAgent::grok, {".grok/hooks", ".grok/.cache"}, {}, {}, false},
      {HookAgent::grok, {".grok/sessions"}, {}, {}, true},
      {HookAgent::copilot, {".copilot"}, {}, {}, false},
      {HookAgent::copilot, {".copilot/session-state"}, {}, {}, true},
      {HookAgent::copilot, {"Applications/GitHub Copilot.app"}, {}, {}, true},
      {HookAgent::devin, {"Applications/Windsurf.app"}, {}, {}, true},
      {HookAgent::devin, {".codeium/windsurf"}, {}, {}, true},
      {HookAgent::opencode, {".config/opencode"}, {}, {}, false},
      {HookAgent::opencode, {".local/share/opencode"}, {}, {}, true},
  };
  for (const auto& c : cases) {
    // A new home for each row, so that traces of one agent cannot make a later row pass.
    testing::SetupHome home;
    for (const auto& folder : c.folders) fs::create_directories(home / folder);
    for (const auto& file : c.files) writeText(home / file, "x");
    // Programs go into bin with the executable bit set; the files above are written without asking
    // for it.
    for (const auto& program : c.programs) writeText(home / "bin" / program, "#!/bin/sh\n", fs::perms(0755));
    EXPECT_EQ(HookAgents::isPresent(c.agent, testing::dependencies(home)), c.present)
        << rawValue(c.agent) << " " << ::testing::PrintToString(c.folders) << ::testing::PrintToString(c.files);
  }
  testing::SetupHome home;
  writeText(home / ".amp/bin/amp", "#!/bin/sh\n", fs::perms(0755));
  // The same path as in the table's first amp row, where it is absent as a plain file. Being
  // executable makes the difference.
  EXPECT_TRUE(HookAgents::isPresent(HookAgent::amp, testing::dependencies(home)));
}

}  // namespace
}  // namespace velmo
