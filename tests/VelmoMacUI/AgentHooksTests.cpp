/*
 * Pins the hook settings generated for the agents, so a change to a command, matcher, timeout or
 * flag has to be made here as well. Agents with a shared settings file yield lists of entries,
 * which summary() flattens to text so that a whole list compares in order. Agents that get a file
 * to themselves yield complete JSON, most of it compared with parsed literals. The recognizers are
 * tested against the same kind of command, since that is how entries are found again later.
 */
#include "VelmoMacUI/AgentHooks/AgentHooks.h"

#include "VelmoMacUI/AgentHooks/HooksFileInstaller.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

namespace velmo {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
constexpr std::string_view bin = "/u/.velmo/bin/velmo";

// "event matcher timeout" for each entry, with the flags that are set.
std::vector<std::string> summary(const HookEntries& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) {
    // A missing matcher prints as "-", which keeps it apart from the matcher "*". An entry for
    // PermissionRequest with matcher "*", timeout 330, a waiting command and a status message
    // becomes "PermissionRequest * 330 wait status".
    std::string line = e.event + " " + e.matcher.value_or("-") + " " + std::to_string(e.timeout);
    // Waiting is read from the command's text; the flags below are fields of the entry.
    if (e.command.find("--wait") != std::string::npos) line += " wait";
    if (e.background) line += " background";
    if (e.failClosed) line += " failClosed";
    if (e.unlimitedLoops) line += " unlimited";
    if (e.statusMessage) line += " status";
    if (e.name) line += " name=" + *e.name;
    out.push_back(line);
  }
  return out;
}

TEST(AgentHooks, EntriesOfTheSharedSettingsFiles) {
  // Order counts in these lists. Codex has two Stop entries that look the same in the summary, and
  // the check after this one uses back() to show that the last is the listener.
  EXPECT_THAT(summary(CodexHooks::entries(bin)),
              ElementsAre("PermissionRequest * 330 wait status", "PostToolUse * 10", "Stop - 10", "UserPromptSubmit - 10",
                          "SessionEnd - 3", "Interrupt - 3", "Stop - 10"));
  EXPECT_EQ(CodexHooks::entries(bin).back().command, "'/u/.velmo/bin/velmo' listen codex");
  EXPECT_THAT(summary(GeminiHooks::entries(bin)),
              ElementsAre("Notification - 10000 name=velmo-dassik", "AfterAgent - 10000 name=velmo-dassik",
                          "SessionEnd - 10000 name=velmo-dassik"));
  // The two stop entries differ here only in the unlimited flag, so dropping that flag from
  // summary() would hide which is which.
  EXPECT_THAT(summary(CursorHooks::entries(bin)),
              ElementsAre("beforeShellExecution - 180 wait failClosed", "beforeMCPExecution - 180 wait failClosed",
                          "afterAgentResponse - 10", "stop - 10", "sessionEnd - 10", "stop - 10 unlimited"));
  EXPECT_EQ(AntigravityHooks::entries(bin).front().command,
            "'/u/.velmo/bin/velmo' hook antigravity --event PreToolUse --wait 120");
  // Anchored at both ends, so a name has to match in full. That is why multi_replace_file_content
  // is listed although it contains replace_file_content.
  EXPECT_EQ(AntigravityHooks::matcher(),
            "^(run_command|write_file|edit_file|write_to_file|replace_file_content|multi_replace_file_content)$");
  EXPECT_THAT(summary(DevinHooks::entries(bin)), ElementsAre("PermissionRequest - 180 wait", "PostToolUse - 10",
                                                             "Stop - 10", "SessionEnd - 10", "UserPromptSubmit - 10"));
  EXPECT_THAT(summary(DroidHooks::entries(bin)),
              ElementsAre("PreToolUse Execute|Create|Edit|ApplyPatch 180 wait", "PostToolUse Execute|Create|Edit|ApplyPatch 10",
                          "Stop - 10", "SessionEnd - 10", "UserPromptSubmit - 10"));
  // summary() adds the name last, so checking the end of the line is enough.
  for (const auto& line : summary(QwenHooks::entries(bin))) EXPECT_THAT(line, ::testing::EndsWith("name=velmo-dassik"));
}

TEST(AgentHooks, RecognizersTakeTheirOwnWords) {
  EXPECT_TRUE(CodexHooks::layout().recognizes("velmo listen codex"));
  EXPECT_FALSE(CodexHooks::layout().recognizes("velmo listen cursor"));
  // Gemini's layout does not take a listen command, unlike those of Codex and Cursor, which accept
  // it for their own name only.
  EXPECT_FALSE(GeminiHooks::layout().recognizes("velmo listen gemini"));
  EXPECT_TRUE(CursorHooks::layout().recognizes("velmo listen cursor"));
  // Keeps addresses, so layout() has to return a reference to an object that outlives the loop.
  for (const auto* layout : {&DevinHooks::layout(), &DroidHooks::layout(), &QwenHooks::layout()}) {
    // The path differs from bin and is quoted: recognition rests on the words after the program,
    // not on where it is installed.
    EXPECT_TRUE(layout->recognizes("'/x/velmo' hook " + layout->agent + " --wait 120")) << layout->agent;
    EXPECT_FALSE(layout->recognizes("velmo listen " + layout->agent)) << layout->agent;
  }
}

TEST(AgentHooks, CopilotsFileNamesEveryEventAndWaitsOnlyBeforeATool) {
  const json file = CopilotHooks::file(bin);
  EXPECT_EQ(file["version"], 1);
  // Comparing parsed JSON ignores spacing and key order. The command's own wait of 120 stays below
  // the hook's timeout of 180.
  EXPECT_EQ(file["hooks"]["preToolUse"], json::parse(R"([{"bash":"'/u/.velmo/bin/velmo' hook copilot --event preToolUse --wait 120",
      "matcher":"bash|create|edit","timeoutSec":180,"type":"command"}])"));
  for (const char* event : {"postToolUse", "postToolUseFailure", "agentStop", "sessionEnd", "userPromptSubmitted"}) {
    // file is const, so [] cannot add a missing event, and naming one that does not exist breaks
    // the library's precondition. at(0) throws if the event's list is empty.
    const json hook = file["hooks"][event].at(0);
    EXPECT_EQ(hook["bash"], std::string("'/u/.velmo/bin/velmo' hook copilot --event ") + event);
    // The prefix covers both postToolUse and postToolUseFailure; the other three events must have
    // no matcher.
    EXPECT_EQ(hook.contains("matcher"), std::string_view(event).starts_with("postToolUse")) << event;
    EXPECT_EQ(hook["timeoutSec"], 10);
  }
}

TEST(AgentHooks, GrokAndKiroFiles) {
  const json grok = GrokHooks::file(bin);
  EXPECT_FALSE(grok.contains("version"));
  EXPECT_EQ(grok["hooks"]["PreToolUse"], json::parse(R"([{"hooks":[{"command":"'/u/.velmo/bin/velmo' hook grok --wait 120",
      "failClosed":true,"timeout":180,"type":"command"}],
      "matcher":"^(run_terminal_command|write|search_replace|hashline_edit|Delete)$"}])"));
  std::vector<std::string> events;
  // nlohmann keeps object keys sorted, so the expected names below are in alphabetical order, not
  // in the order they were added. A "*" after a name marks a group with a matcher.
  for (const auto& [event, groups] : grok["hooks"].items()) {
    events.push_back(event + (groups[0].contains("matcher") ? "*" : ""));
    EXPECT_EQ(groups[0]["hooks"][0].contains("failClosed"), event == "PreToolUse") << event;
  }
  EXPECT_THAT(events, ElementsAre("PostToolUse*", "PostToolUseFailure*", "PreToolUse*", "SessionEnd", "Stop",
                                  "StopCancelled", "UserPromptSubmit"));

  // The order of the hooks array counts in this comparison, while the order of keys inside an
  // object does not.
  EXPECT_EQ(KiroHooks::file(bin), json::parse(R"({"hooks":[
      {"action":{"command":"'/u/.velmo/bin/velmo' hook kiro --wait 120","type":"command"},"name":"Velmo Dassik: ask the iPhone","timeout":180,"trigger":"PermissionRequest"},
      {"action":{"command":"'/u/.velmo/bin/velmo' hook kiro","type":"command"},"name":"Velmo Dassik: tool ran","timeout":10,"trigger":"PostToolUse"},
      {"action":{"command":"'/u/.velmo/bin/velmo' hook kiro","type":"command"},"name":"Velmo Dassik: turn ended","timeout":10,"trigger":"Stop"}],
      "version":"v1"})"));
}

}  // namespace
}  // namespace velmo
