/*
 * Puts the settings of several agents into a temporary home, some connected, some broken and some
 * without a hook, and checks that a single read() judges them independently. Agents found not
 * connected are absent from the expected map, and of() answers notConnected for them.
 */
#include "VelmoMacUI/Setup/AgentFiles.h"

#include "VelmoMacUI/AgentHooks/AgentHooks.h"
#include "VelmoMacUI/AgentHooks/PluginScripts.h"
#include "tests/VelmoMacUI/SetupTesting.h"

#include <gmock/gmock.h>

namespace velmo {
namespace {

using testing::writeText;
using Link = AgentLink;

TEST(AgentFiles, EveryAgentIsReadFromItsOwnFile) {
  testing::SetupHome home;
  EXPECT_EQ(AgentFiles(home.home()).read(), AgentLinks{});

  const std::string bin = home.velmoBin().string();
  writeText(home / ".claude/settings.json", "[]");
  writeText(home / ".hermes/config.yaml", "security:\n  approval:\n    transport: velmo-dassik\n");
  // The number of braces sets the shape: nlohmann turns a list of pairs that start with a string
  // into an object and other lists into arrays. This gives an event holding an array of groups,
  // each with its own array of hooks.
  writeText(home / "codex-home/hooks.json", nlohmann::json{{"hooks", {{"Stop", {{{"hooks", {{{"command", CodexHooks::command(bin)}}}}}}}}}}.dump());
  // Not UTF-8: no text at all.
  writeText(home / ".gemini/settings.json", "{\"hooks\":\"\xff\"}");
  // A folder where a file belongs. Like the text that is not UTF-8, it counts as not connected
  // rather than unreadable.
  std::filesystem::create_directories(home / ".cursor/hooks.json");
  writeText(home / ".gemini/config/hooks.json", "{}");
  writeText(home / ".kiro/hooks/velmo-dassik.json", KiroHooks::file(bin).dump());
  writeText(home / ".grok/hooks/velmo-dassik.json", "{");
  writeText(home / ".config/amp/plugins/velmo-dassik.js", PluginScripts::content("amp", bin));
  writeText(home / ".copilot/hooks/velmo-dassik.json", "{\"hooks\":{}}");

  // The second argument is the folder searched for Codex's hooks.json; the trailing "/." must make
  // no difference.
  const AgentLinks links = AgentFiles(home.home(), home / "codex-home/.").read();
  EXPECT_EQ(links, (AgentLinks{.byAgent = {{"amp", Link::connected},
                                           {"claude", Link::unreadable},
                                           {"codex", Link::connected},
                                           {"grok", Link::unreadable},
                                           {"hermes", Link::connected},
                                           {"kiro", Link::connected}}}));
  EXPECT_TRUE(links.anyConnected());
  // Without that argument the file in codex-home is not looked at, although it is still there.
  EXPECT_EQ(AgentFiles(home.home()).read().of("codex"), Link::notConnected);
}

}  // namespace
}  // namespace velmo
