/*
 * Checks the scripts written for agents that load plugins, and how such a script is read back to
 * tell whether the agent is connected. One configuration line, starting with "const VELMO = ",
 * ties the two together: the writer puts agent, binary and wait into it as JSON, and the reader
 * judges the link by it. A change to that line's form therefore has to be made on both sides.
 */
#include "VelmoMacUI/AgentHooks/PluginScripts.h"

#include <gmock/gmock.h>

namespace velmo {
namespace {

TEST(PluginScripts, TheScriptIsItsPiecesInOrder) {
  // The path and the wait of 120 must turn up unchanged in the configuration line below, the path
  // quoted and the number bare.
  const std::string script = PluginScripts::openCode("/Users/me/.velmo/bin/velmo", 120);
  EXPECT_THAT(script, ::testing::StartsWith(
                          "// Velmo Dassik: asks your iPhone when OpenCode would ask you. Written by Velmo Dassik's "
                          "Connect; Disconnect deletes this file.\n"
                          "import { spawn } from \"node:child_process\";\n"
                          "const VELMO = {\"agent\":\"opencode\",\"bin\":\"/Users/me/.velmo/bin/velmo\",\"wait\":120}\n"
                          "// Hub stopped, no answer, anything unexpected: no decision, the agent asks you as usual.\n"
                          "function velmo(payload, wait) {"));
  // This is the seam between two pieces: the helper function closes, then one blank line, then the
  // export.
  EXPECT_THAT(script, ::testing::HasSubstr("\n}\n\nexport default {"));
  EXPECT_THAT(script, ::testing::EndsWith("};\n"));
  EXPECT_THAT(PluginScripts::amp("/b/velmo", 120), ::testing::EndsWith("});\n}\n"));
}

// Absent or blank text means not connected, while text without a usable configuration line is
// unreadable. Other lines before it are skipped, but an indented one does not count.
TEST(PluginScripts, TheFirstConfigurationLineDecides) {
  using Link = AgentLink;
  const std::string line = PluginScripts::header("opencode", "/x/velmo", 5);
  // With two configuration lines the first wins: "/x/velmo" before "/x/other" is connected, the
  // reverse is not. Broken JSON, an array or a missing "bin" makes the line unreadable, whereas
  // another agent's valid line is merely not connected.
  const std::pair<std::optional<std::string>, Link> cases[] = {
      {std::nullopt, Link::notConnected},
      {" \n\t", Link::notConnected},
      {"// something else\n", Link::unreadable},
      {"  " + line + "\n", Link::unreadable},
      {"x\n\n" + line + "\n", Link::connected},
      {line + "\n" + PluginScripts::header("opencode", "/x/other", 5), Link::connected},
      {PluginScripts::header("opencode", "/x/other", 5) + "\n" + line, Link::notConnected},
      {PluginScripts::header("kilo", "/x/velmo", 5), Link::notConnected},
      {"const VELMO = {\"agent\":\"opencode\"}", Link::unreadable},
      {"const VELMO = [1]", Link::unreadable},
      {"const VELMO = {", Link::unreadable},
  };
  for (const auto& [text, link] : cases) {
    EXPECT_EQ(PluginScripts::link(text, "opencode"), link) << text.value_or("(none)");
  }
  // A round trip through writer and reader, with a space in the path. The same text asked about
  // under another agent's name is not a connection.
  EXPECT_TRUE(PluginScripts::isConnected("kilo", PluginScripts::content("kilo", "/a b/velmo")));
  EXPECT_FALSE(PluginScripts::isConnected("amp", PluginScripts::content("kilo", "/a b/velmo")));
}

}  // namespace
}  // namespace velmo
