/*
 * Pins the text and JSON that go into agents' hook files. An entry can be written in two forms,
 * and commands are built with a quoted path that the recognizers must find again later, wherever
 * the program lies.
 */
#include "VelmoMacUI/AgentHooks/HookFileLayout.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velmo {
namespace {

using nlohmann::json;
using Entry = ClaudeHooks::Entry;

TEST(HookEntry, TheTwoFormsCarryOnlyTheirOwnOptions) {
  const Entry bare{.event = "Stop", .command = "c", .timeout = 10};
  EXPECT_EQ(bare.hook(), json({{"type", "command"}, {"command", "c"}, {"timeout", 10}}));
  EXPECT_EQ(bare.flatHook(), json({{"command", "c"}, {"timeout", 10}}));

  // An empty matcher or name is still a set value, so the form that has the option writes it as
  // "". Each form leaves out options that belong to the other.
  const Entry full{.event = "stop", .matcher = "", .command = "c", .timeout = 10, .background = true, .name = "",
                   .statusMessage = "wait", .failClosed = true, .unlimitedLoops = true};
  EXPECT_EQ(full.hook(), json({{"type", "command"}, {"command", "c"}, {"timeout", 10}, {"name", ""},
                               {"statusMessage", "wait"}, {"async", true}, {"asyncRewake", true}}));
  const json flat = full.flatHook();
  EXPECT_EQ(flat, json({{"command", "c"}, {"timeout", 10}, {"matcher", ""}, {"failClosed", true}, {"loop_limit", nullptr}}));
  // Unlimited is written as an explicit null, unlike the bare entry, which has no such key.
  EXPECT_TRUE(flat.at("loop_limit").is_null());
}

TEST(HookFileLayout, RecognizesOurCommandsFromAnyPath) {
  struct Case {
    const char* command;
    bool hook;
  };
  // The program name must end right at a blank or one closing quote, and the agent's id must be a
  // whole word: codex2 and codex-cli are other ids. Any run of blanks separates words, even the
  // wide U+3000.
  const Case cases[] = {
      {"'/Users/me/.velmo/bin/velmo' hook codex --wait 300", true},
      {"\"/x/velmo\" hook codex", true},
      {"velmo   hook\tcodex", true},
      {"/usr/local/bin/velmo hook codex", true},
      {"velmo hook codex", true},
      {"velmo\u3000hook codex", true},
      {"echo velmo; velmo hook codex", true},
      {"velmo hook codex2", false},
      {"velmo hook codexy", false},
      {"velmo hook codex-cli", false},
      {"velmo hooks codex", false},
      {"velmohook codex", false},
      {"velmo listen codex", false},
      {"velmo'' hook codex", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HookFileLayout::isVelmoHook(c.command, "codex"), c.hook) << c.command;
  }
  EXPECT_TRUE(HookFileLayout::isVelmoListener("'/a b/velmo' listen codex", "codex"));
  EXPECT_FALSE(HookFileLayout::isVelmoListener("'/a b/velmo' hook codex", "codex"));
  // An id that is just the start of the word does not match.
  EXPECT_FALSE(HookFileLayout::isVelmoHook("velmo hook claude", "claud"));
}

TEST(HookFileLayout, CommandsQuoteThePathSoTheShellReadsOneWord) {
  EXPECT_EQ(velmoCommand("/a b/velmo", "hook", "copilot", "preToolUse", 120),
            "'/a b/velmo' hook copilot --event preToolUse --wait 120");
  // A quote inside the path closes the quoting, adds an escaped quote and opens it again, so the
  // shell reads it's.
  EXPECT_EQ(velmoCommand("/home/it's/velmo", "listen", "claude"), "'/home/it'\\''s/velmo' listen claude");
  EXPECT_TRUE(HookFileLayout::isVelmoListener(velmoCommand("/home/it's/velmo", "listen", "claude"), "claude"));
}

}  // namespace
}  // namespace velmo
