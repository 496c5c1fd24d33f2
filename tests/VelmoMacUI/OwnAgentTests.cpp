// The rows of the agents with installers of their own: how each is found on the machine.

#include "VelmoMacUI/Setup/OwnAgent.h"
#include "tests/VelmoMacUI/SetupTesting.h"

#include <gmock/gmock.h>

namespace velmo {
namespace {

using testing::writeText;
namespace fs = std::filesystem;

TEST(OwnAgents, ArePresentByTheirProgramsAppsAndFolders) {
  const auto present = [](std::string_view agent, const SetupDependencies& dependencies) {
    return OwnAgents::find(agent)->presence.holds(dependencies);
  };
  struct Case {
    const char* name;
    std::vector<std::string> folders, files, programs;
    bool present;
  };
  const Case cases[] = {
      {"claude", {".claude"}, {}, {}, true},
      {"claude", {}, {}, {"claude"}, true},
      {"codex", {".codex"}, {}, {}, true},
      {"gemini", {}, {".gemini/settings.json"}, {}, false},
      {"gemini", {".gemini/tmp"}, {}, {}, true},
      {"gemini", {}, {".gemini/installation_id"}, {}, true},
      {"cursor", {"Applications/Cursor.app"}, {}, {}, true},
      {"cursor", {".cursor"}, {}, {}, true},
      {"cursor", {}, {}, {"cursor-agent"}, true},
      {"antigravity", {}, {".gemini/bin/agy"}, {}, false},
      {"antigravity", {"Applications/Antigravity IDE.app"}, {}, {}, true},
      {"antigravity", {".antigravity"}, {}, {}, true},
      {"antigravity", {}, {}, {"agy"}, true},
  };
  for (const auto& c : cases) {
    testing::SetupHome home;
    for (const auto& folder : c.folders) fs::create_directories(home / folder);
    for (const auto& file : c.files) writeText(home / file, "x");
    for (const auto& program : c.programs) writeText(home / "bin" / program, "#!/bin/sh\n", fs::perms(0755));
    EXPECT_EQ(present(c.name, testing::dependencies(home)), c.present) << c.name << ::testing::PrintToString(c.folders);
  }

  testing::SetupHome home;
  writeText(home / ".gemini/bin/agy", "#!/bin/sh\n", fs::perms(0755));
  EXPECT_TRUE(present("antigravity", testing::dependencies(home)));
  // Codex's own home is looked at, not ~/.codex.
  fs::create_directories(home / ".codex");
  SetupDependencies elsewhere = testing::dependencies(home);
  elsewhere.paths = SetupPaths(home.home(), home / "codex-home");
  EXPECT_FALSE(present("codex", elsewhere));
  fs::create_directories(home / "codex-home");
  EXPECT_TRUE(present("codex", elsewhere));
}

}  // namespace
}  // namespace velmo
