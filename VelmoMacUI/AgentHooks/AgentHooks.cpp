/*
 * Turns the path of the velmo program into the hook entries of each agent. `command` builds a
 * command line through velmoCommand, `entries` lists the events with those commands, and the list
 * goes one of two ways: Copilot, Grok and Kiro write it out as the JSON of a whole hooks file, the
 * others hand the `entries` function to a HookFileLayout. Permission entries pass a wait, closing
 * entries and notices leave it out, and each wait is a smaller number than its entry's timeout.
 * Layouts and matchers are function-local statics, built on first use and then shared.
 */
#include "VelmoMacUI/AgentHooks/AgentHooks.h"

#include "VelmoCore/Adapters/AntigravityAdapter.h"
#include "VelmoCore/Adapters/CopilotAdapter.h"
#include "VelmoCore/Adapters/CursorAdapter.h"
#include "VelmoCore/Adapters/DevinAdapter.h"
#include "VelmoCore/Adapters/DroidAdapter.h"
#include "VelmoCore/Adapters/GrokAdapter.h"
#include "VelmoCore/Adapters/KiroAdapter.h"
#include "VelmoCore/Adapters/QwenAdapter.h"

#include <nlohmann/json.hpp>

namespace velmo {
namespace {

using Entry = ClaudeHooks::Entry;
using nlohmann::json;

template <typename Tools>
std::string joined(const Tools& tools) {
  // The bar goes in front of a name only once `out` holds text: "a" and "b" give "a", then "a|b".
  // An empty list gives an empty string. Names go in as they are, with no escaping for a regular
  // expression.
  std::string out;
  for (const auto& tool : tools) out += (out.empty() ? "" : "|") + std::string(tool);
  return out;
}

template <typename Tools>
std::string anchored(const Tools& tools) {
  // The parentheses make both anchors hold for the whole list: "^a|b$" would match whatever starts
  // with a or ends with b, while "^(a|b)$" matches just a or b.
  return "^(" + joined(tools) + ")$";
}

HookFileLayout::Recognizer hookOf(std::string_view agent) {
  // The lambda copies the view, not the text behind it, and lives on in a static layout. `agent`
  // must therefore point at text that lasts as long as the program, such as a string literal, and
  // not at a temporary string.
  return [agent](std::string_view command) { return HookFileLayout::isVelmoHook(command, agent); };
}

// For Codex and Cursor, whose entries hold a listen command besides the hook commands. With hookOf
// alone, their listener entry would not be recognized as ours.
HookFileLayout::Recognizer hookOrListenerOf(std::string_view agent) {
  return [agent](std::string_view command) {
    return HookFileLayout::isVelmoHook(command, agent) || HookFileLayout::isVelmoListener(command, agent);
  };
}

// `entries` comes as a function, not as a finished list, so the velmo path is supplied when it is
// called and not when the layout is built. The backup prefixes in this code all differ; a new
// agent needs one of its own, so that its backups can be told from another's.
HookFileLayout groupsSpec(std::string_view agent, const char* backupPrefix, HookFileLayout::Entries entries,
                        HookFileLayout::Recognizer recognizes) {
  return HookFileLayout(std::string(agent), backupPrefix, HookFileLayout::Shape::groups(), std::move(entries),
                      std::move(recognizes));
}

// Closing entries after the permission entry: one per event, the matcher only on the
// events after a tool's run, whose names begin with `toolEvent`.
template <typename Events, typename Command>
void appendClosing(HookEntries& entries, const Events& events, std::string_view toolEvent, const std::string& matcher,
                   const Command& command) {
  for (const auto& event : events) {
    Entry entry{.event = std::string(event), .command = command(event), .timeout = 10};
    // The comparison is exact in case and looks at the start of the name: "PostToolUse" also takes
    // in PostToolUseFailure, while Stop keeps no matcher.
    if (std::string_view(event).starts_with(toolEvent)) entry.matcher = matcher;
    entries.push_back(std::move(entry));
  }
}

constexpr std::string_view codex = "codex", gemini = "gemini", antigravity = "antigravity";

}  // namespace

// Codex

std::string CodexHooks::command(std::string_view velmoBin, std::optional<int> wait) {
  // The parameter hides the namespace constant `wait`: a caller that leaves it out gets a command
  // without a wait, not one with 300.
  return velmoCommand(velmoBin, "hook", codex, std::nullopt, wait);
}
std::string CodexHooks::listenCommand(std::string_view velmoBin) { return velmoCommand(velmoBin, "listen", codex); }
Entry CodexHooks::listenEntry(std::string_view velmoBin) {
  // Has the same event and timeout as the plain Stop entry in `entries`, so the command is what
  // tells the two apart.
  return {.event = "Stop", .command = listenCommand(velmoBin), .timeout = 10};
}
HookEntries CodexHooks::entries(std::string_view velmoBin) {
  const std::string plain = command(velmoBin);
  // Of these entries just the permission one waits, 300 against a timeout of 330. The 30 between
  // them lets the command end by itself before the agent cuts it off, so change the two together.
  return {{.event = "PermissionRequest", .matcher = "*", .command = command(velmoBin, wait), .timeout = 330,
           .statusMessage = std::string(statusMessage)},
          {.event = "PostToolUse", .matcher = "*", .command = plain, .timeout = 10},
          {.event = "Stop", .command = plain, .timeout = 10},
          {.event = "UserPromptSubmit", .command = plain, .timeout = 10},
          {.event = "SessionEnd", .command = plain, .timeout = 3},
          {.event = "Interrupt", .command = plain, .timeout = 3},
          listenEntry(velmoBin)};
}
const HookFileLayout& CodexHooks::layout() {
  // Built once, on the first call, which C++ makes safe across threads; callers share the one
  // object by reference.
  static const HookFileLayout layout = groupsSpec(codex, "codex-hooks", entries, hookOrListenerOf(codex));
  return layout;
}

// Gemini CLI: notices only, so nothing waits.

std::string GeminiHooks::command(std::string_view velmoBin) { return velmoCommand(velmoBin, "hook", gemini); }
HookEntries GeminiHooks::entries(std::string_view velmoBin) {
  HookEntries out;
  for (const char* event : {"Notification", "AfterAgent", "SessionEnd"}) {
    out.push_back({.event = event, .command = command(velmoBin), .timeout = timeout, .name = std::string(name)});
  }
  return out;
}
const HookFileLayout& GeminiHooks::layout() {
  static const HookFileLayout layout = groupsSpec(gemini, "gemini-settings", entries, hookOf(gemini));
  return layout;
}

// Cursor: lower-case events; its permission hooks fail closed, and only its listener may run
// past the loop limit.

std::string CursorHooks::command(std::string_view velmoBin, std::optional<int> wait) {
  return velmoCommand(velmoBin, "hook", CursorAdapter::agent, std::nullopt, wait);
}
std::string CursorHooks::listenCommand(std::string_view velmoBin) {
  return velmoCommand(velmoBin, "listen", CursorAdapter::agent);
}
Entry CursorHooks::listenEntry(std::string_view velmoBin) {
  return {.event = "stop", .command = listenCommand(velmoBin), .timeout = 10, .unlimitedLoops = true};
}
HookEntries CursorHooks::entries(std::string_view velmoBin) {
  // No parameter hides `wait` here, so this is the constant 120. Both permission events share the
  // waiting command, so its text does not tell a shell request from an MCP one.
  const std::string plain = command(velmoBin), waiting = command(velmoBin, wait);
  return {{.event = std::string(CursorAdapter::shellEvent), .command = waiting, .timeout = permissionTimeout,
           .failClosed = true},
          {.event = std::string(CursorAdapter::mcpEvent), .command = waiting, .timeout = permissionTimeout,
           .failClosed = true},
          {.event = "afterAgentResponse", .command = plain, .timeout = 10},
          {.event = "stop", .command = plain, .timeout = 10},
          {.event = "sessionEnd", .command = plain, .timeout = 10},
          listenEntry(velmoBin)};
}
const HookFileLayout& CursorHooks::layout() {
  // Built directly because groupsSpec is tied to the groups shape, and Cursor's entries use the
  // flat one.
  static const HookFileLayout layout(std::string(CursorAdapter::agent), "cursor-hooks", HookFileLayout::Shape::flat(),
                                 entries, hookOrListenerOf(CursorAdapter::agent));
  return layout;
}

// Antigravity: one permission hook, its event named on the command line.

const std::string& AntigravityHooks::matcher() {
  // Follows the adapter's list, so a tool added there reaches the matcher without an edit here.
  static const std::string matcher = anchored(AntigravityAdapter::relayedTools);
  return matcher;
}
std::string AntigravityHooks::command(std::string_view velmoBin) {
  // The wait is fixed rather than a parameter, since the single entry of this agent is the
  // permission hook.
  return velmoCommand(velmoBin, "hook", antigravity, AntigravityAdapter::preToolUse, wait);
}
HookEntries AntigravityHooks::entries(std::string_view velmoBin) {
  return {{.event = std::string(AntigravityAdapter::preToolUse), .matcher = matcher(), .command = command(velmoBin),
           .timeout = timeout}};
}
const HookFileLayout& AntigravityHooks::layout() {
  // The name is given to the shape; the entry itself leaves its name field unset.
  static const HookFileLayout layout(std::string(antigravity), "antigravity-hooks",
                                 HookFileLayout::Shape::named(std::string(name)), entries, hookOf(antigravity));
  return layout;
}

// Copilot: every command names its event, which Copilot's JSON does not.

const std::string& CopilotHooks::matcher() {
  static const std::string matcher = joined(CopilotAdapter::relayedTools);
  return matcher;
}
std::string CopilotHooks::command(std::string_view velmoBin, std::string_view event, std::optional<int> wait) {
  return velmoCommand(velmoBin, "hook", CopilotAdapter::agent, event, wait);
}
HookEntries CopilotHooks::entries(std::string_view velmoBin) {
  HookEntries out{{.event = std::string(CopilotAdapter::preToolUse), .matcher = matcher(),
                   .command = command(velmoBin, CopilotAdapter::preToolUse, wait), .timeout = timeout}};
  // The prefix must have the same case as the adapter's event names, or the entries after a tool's
  // run would lose their matcher. The lambda passes each event on, so every closing command
  // differs.
  appendClosing(out, CopilotAdapter::closingEvents, "postToolUse", matcher(),
                [&](std::string_view event) { return command(velmoBin, event); });
  return out;
}
json CopilotHooks::file(std::string_view velmoBin) {
  // Starts as an object so that an empty list would still give {} and not null.
  json hooks = json::object();
  for (const auto& entry : entries(velmoBin)) {
    // Entry fields reach the file only through these lines: one newly set in `entries` must be
    // written here too.
    json hook{{"type", "command"}, {"bash", entry.command}, {"timeoutSec", entry.timeout}};
    if (entry.matcher) hook["matcher"] = *entry.matcher;
    // The first use of an event creates a null value, which push_back turns into an array; further
    // entries for that event join the same array.
    hooks[entry.event].push_back(std::move(hook));
  }
  return {{"version", 1}, {"hooks", std::move(hooks)}};
}

// Grok: its own closing events, and only its permission hook fails closed.

const std::string& GrokHooks::matcher() {
  static const std::string matcher = anchored(GrokAdapter::relayedTools);
  return matcher;
}
std::string GrokHooks::command(std::string_view velmoBin, std::optional<int> wait) {
  return velmoCommand(velmoBin, "hook", GrokAdapter::agent, std::nullopt, wait);
}
HookEntries GrokHooks::entries(std::string_view velmoBin) {
  HookEntries out{{.event = std::string(GrokAdapter::preToolUse), .matcher = matcher(),
                   .command = command(velmoBin, wait), .timeout = timeout, .failClosed = true}};
  const std::string plain = command(velmoBin);
  // Of the six closing events, PostToolUse and PostToolUseFailure get the matcher and the other
  // four do not. The event is ignored because Grok's command line does not name it, so one string
  // serves all six.
  appendClosing(out, closingEvents, "PostToolUse", matcher(), [&](std::string_view) { return plain; });
  return out;
}
json GrokHooks::file(std::string_view velmoBin) {
  json hooks = json::object();
  for (const auto& entry : entries(velmoBin)) {
    json hook{{"type", "command"}, {"command", entry.command}, {"timeout", entry.timeout}};
    // Written only when set, so closing hooks carry no such key instead of a false one.
    if (entry.failClosed) hook["failClosed"] = true;
    // json::array makes the list explicit, as bare braces around a single JSON value may be read
    // as a copy of it. Each entry gets a group of its own, and the matcher belongs to the group,
    // not to the hook inside.
    json group{{"hooks", json::array({std::move(hook)})}};
    if (entry.matcher) group["matcher"] = *entry.matcher;
    hooks[entry.event].push_back(std::move(group));
  }
  return {{"hooks", std::move(hooks)}};
}

// Kiro CLI

std::string KiroHooks::command(std::string_view velmoBin, std::optional<int> wait) {
  return velmoCommand(velmoBin, "hook", KiroAdapter::agent, std::nullopt, wait);
}
HookEntries KiroHooks::entries(std::string_view velmoBin) {
  const std::string plain = command(velmoBin);
  return {{.event = std::string(KiroAdapter::permissionEvent), .command = command(velmoBin, wait), .timeout = timeout,
           .name = "Velmo Dassik: ask the iPhone"},
          {.event = "PostToolUse", .command = plain, .timeout = 10, .name = "Velmo Dassik: tool ran"},
          {.event = "Stop", .command = plain, .timeout = 10, .name = "Velmo Dassik: turn ended"}};
}
json KiroHooks::file(std::string_view velmoBin) {
  // An array, not an object keyed by event: each hook names its event as "trigger", and the order
  // of `entries` is kept.
  json hooks = json::array();
  for (const auto& entry : entries(velmoBin)) {
    // The three entries above all have names; the fallback covers one added without. A matcher
    // would not be written here.
    hooks.push_back({{"name", entry.name.value_or("Velmo Dassik")},
                     {"trigger", entry.event},
                     {"timeout", entry.timeout},
                     {"action", {{"type", "command"}, {"command", entry.command}}}});
  }
  return {{"version", "v1"}, {"hooks", std::move(hooks)}};
}

// Devin, Factory Droid and Qwen Code share their settings files with the user.

std::string DevinHooks::command(std::string_view velmoBin, std::optional<int> wait) {
  return velmoCommand(velmoBin, "hook", DevinAdapter::agent, std::nullopt, wait);
}
HookEntries DevinHooks::entries(std::string_view velmoBin) {
  // No matcher on this or the closing entries, unlike Droid's, which limits its tool events to the
  // relayed tools.
  HookEntries out{{.event = std::string(DevinAdapter::permissionEvent), .command = command(velmoBin, wait),
                   .timeout = timeout}};
  for (const char* event : {"PostToolUse", "Stop", "SessionEnd", "UserPromptSubmit"}) {
    out.push_back({.event = event, .command = command(velmoBin), .timeout = 10});
  }
  return out;
}
const HookFileLayout& DevinHooks::layout() {
  static const HookFileLayout layout = groupsSpec(DevinAdapter::agent, "devin-config", entries, hookOf(DevinAdapter::agent));
  return layout;
}

const std::string& DroidHooks::matcher() {
  static const std::string matcher = joined(DroidAdapter::relayedTools);
  return matcher;
}
std::string DroidHooks::command(std::string_view velmoBin, std::optional<int> wait) {
  return velmoCommand(velmoBin, "hook", DroidAdapter::agent, std::nullopt, wait);
}
HookEntries DroidHooks::entries(std::string_view velmoBin) {
  const std::string plain = command(velmoBin);
  // The same matcher stands on the events before and after a tool's run, so both cover the same
  // tools. Change them together.
  return {{.event = std::string(DroidAdapter::preToolUse), .matcher = matcher(), .command = command(velmoBin, wait),
           .timeout = timeout},
          {.event = "PostToolUse", .matcher = matcher(), .command = plain, .timeout = 10},
          {.event = "Stop", .command = plain, .timeout = 10},
          {.event = "SessionEnd", .command = plain, .timeout = 10},
          {.event = "UserPromptSubmit", .command = plain, .timeout = 10}};
}
const HookFileLayout& DroidHooks::layout() {
  static const HookFileLayout layout = groupsSpec(DroidAdapter::agent, "factory-settings", entries, hookOf(DroidAdapter::agent));
  return layout;
}

std::string QwenHooks::command(std::string_view velmoBin, std::optional<int> wait) {
  return velmoCommand(velmoBin, "hook", QwenAdapter::agent, std::nullopt, wait);
}
HookEntries QwenHooks::entries(std::string_view velmoBin) {
  // The permission entry and the five after it carry the same name, so the name marks them as ours
  // but does not tell them apart.
  HookEntries out{{.event = std::string(QwenAdapter::permissionEvent), .command = command(velmoBin, wait),
                   .timeout = timeout, .name = std::string(name)}};
  for (const char* event : {"PostToolUse", "PostToolUseFailure", "Stop", "UserPromptSubmit", "SessionEnd"}) {
    out.push_back({.event = event, .command = command(velmoBin), .timeout = 10, .name = std::string(name)});
  }
  return out;
}
const HookFileLayout& QwenHooks::layout() {
  static const HookFileLayout layout = groupsSpec(QwenAdapter::agent, "qwen-settings", entries, hookOf(QwenAdapter::agent));
  return layout;
}

}  // namespace velmo
