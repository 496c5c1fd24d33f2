/*
 * Converts setup actions to and from their text names, decides which actions are valid, and
 * formats hook entries as plan lines. text() and parse() share the same spelling helpers, so a
 * change to one form has to hold for both. parse() passes its result through fits(), the same
 * check that SetupModel::apply makes before it acts. The line builders share small helpers for the
 * head, matcher and timeout, and differ in prefix, unit and the extra fields they show.
 */
#include "VelmoMacUI/Setup/SetupAction.h"

#include <cctype>

namespace velmo {
namespace {

constexpr std::string_view dot = " \u00b7 ";

// With the prefix "hooks.", the event "Stop" and the command "x", this gives "hooks.Stop = x".
std::string head(std::string_view prefix, const ClaudeHooks::Entry& entry) {
  return std::string(prefix) + entry.event + " = " + entry.command;
}

std::string timeoutPart(int timeout, std::string_view unit) {
  return std::string(dot) + "timeout " + std::to_string(timeout) + " " + std::string(unit);
}

std::string matcherPart(const ClaudeHooks::Entry& entry) {
  return entry.matcher ? std::string(dot) + "matcher " + *entry.matcher : std::string();
}

// The verb before an agent's id, with its first letter capital, in the text of an action over an
// agent with an installer of its own: "connect" and "Codex".
std::string verbOf(SetupAction::Kind kind) {
  using K = SetupAction::Kind;
  // The first three kinds lose their "Agent" ending, while allowMessages keeps its raw name, so
  // "claude" gives "allowMessagesClaude".
  switch (kind) {
    case K::connectAgent: return "connect";
    case K::disconnectAgent: return "disconnect";
    case K::updateAgent: return "update";
    default: return std::string(rawValue(kind));
  }
}

std::string capitalized(std::string_view id) {
  std::string out(id);
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF, which a plain char can hold.
  if (!out.empty()) out.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(out.front())));
  return out;
}

// Cursor's and Grok's common part: seconds, then whether a failure blocks the call.
std::string failClosedLine(const ClaudeHooks::Entry& entry) {
  std::string line = head("hooks.", entry) + matcherPart(entry) + timeoutPart(entry.timeout, "s");
  if (entry.failClosed) line += std::string(dot) + "failClosed";
  return line;
}

}  // namespace

std::optional<SetupAction> SetupAction::make(Kind kind, std::optional<std::string> agent) {
  // Refuses both mismatches: a verb without its agent, and an agent on a kind that takes none.
  if (carriesAgent(kind) != agent.has_value()) return std::nullopt;
  return SetupAction{kind, std::move(agent)};
}

std::optional<HookAgent> SetupAction::hookAgent() const {
  // An id that is not a hook agent's gives nothing here, which is how callers tell the two groups
  // of agents apart.
  return agent ? fromRawValue<HookAgent>(*agent) : std::nullopt;
}

bool SetupAction::fits(std::span<const OwnAgents::Row> ownAgents) const {
  // Repeats the check of make(), since `of`, `with` and direct initialization can build an action
  // that make() would refuse.
  if (carriesAgent(kind) != agent.has_value()) return false;
  if (!agent) return true;
  // Hook agents are settled before the rows are searched, and they take every agent verb except
  // allowMessages.
  if (hookAgent()) return kind != Kind::allowMessages;
  const OwnAgents::Row* row = OwnAgents::find(*agent, ownAgents);
  if (!row) return false;
  switch (kind) {
    case Kind::updateAgent: return row->outdated != nullptr;
    case Kind::allowMessages: return row->messages.has_value();
    case Kind::allowReadOnlyPass: return false;
    default: return true;
  }
}

std::string SetupAction::text() const {
  const std::string_view name = rawValue(kind);
  if (!agent) return std::string(name);
  if (hookAgent()) return std::string(name) + ":" + *agent;
  return std::string(verbOf(kind)) + capitalized(*agent);
}

std::optional<SetupAction> SetupAction::parse(std::string_view text, std::span<const OwnAgents::Row> ownAgents) {
  std::optional<SetupAction> out;
  // A colon commits the text to the hook agent form: when either side is unknown the result is
  // empty, and the forms below are not tried.
  if (const std::size_t colon = text.find(':'); colon != std::string_view::npos) {
    const auto kind = fromRawValue<Kind>(text.substr(0, colon));
    const auto agent = fromRawValue<HookAgent>(text.substr(colon + 1));
    if (kind && agent) out = with(*kind, *agent);
  } else if (const auto kind = fromRawValue<Kind>(text)) {
    // A bare "connectAgent" also gets this far, without an agent, and is turned down by fits() at
    // the end.
    out = of(*kind);
  } else {
    for (const auto& row : ownAgents) {
      // Composes each row's possible names and compares them, rather than splitting the text,
      // since nothing marks where verb and id meet. allowReadOnlyPass is absent because fits()
      // refuses it for these agents.
      for (const Kind verb : {Kind::connectAgent, Kind::disconnectAgent, Kind::updateAgent, Kind::allowMessages}) {
        if (text == verbOf(verb) + capitalized(row.agent)) out = with(verb, row.agent);
      }
    }
  }
  return out && out->fits(ownAgents) ? out : std::nullopt;
}

bool SetupAction::isDestructive() const noexcept { return kind == Kind::disconnectAgent || kind == Kind::removeLegacy; }

std::string SetupPlan::namedGroupLine(const ClaudeHooks::Entry& entry) {
  // The matcher is shown even when the entry has none, unlike in matcherPart(), which then leaves
  // the whole part out.
  return head("velmo-dassik.", entry) + std::string(dot) + "matcher " + entry.matcher.value_or("") +
         timeoutPart(entry.timeout, "s");
}

std::string SetupPlan::settingsLine(const ClaudeHooks::Entry& entry, std::string_view unit) {
  std::string line = head("hooks.", entry) + matcherPart(entry) + timeoutPart(entry.timeout, unit);
  // The name is spelled out, but of a status message only its presence is shown.
  if (entry.name) line += std::string(dot) + "name " + *entry.name;
  if (entry.statusMessage) line += std::string(dot) + "statusMessage";
  return line;
}

std::string SetupPlan::flatLine(const ClaudeHooks::Entry& entry) {
  std::string line = failClosedLine(entry);
  if (entry.unlimitedLoops) line += std::string(dot) + "loop_limit null";
  return line;
}

std::string SetupPlan::listenerLine(const ClaudeHooks::Entry& entry) {
  // The event is the fixed word "Stop" rather than entry.event, and the timeout carries no unit.
  return "Stop = " + entry.command + std::string(dot) + "async" + std::string(dot) + "asyncRewake" + std::string(dot) +
         "timeout " + std::to_string(entry.timeout);
}

std::string SetupPlan::copilotLine(const ClaudeHooks::Entry& entry) {
  // The unit is part of the key "timeoutSec", so timeoutPart() does not fit here.
  return head("hooks.", entry) + matcherPart(entry) + std::string(dot) + "timeoutSec " + std::to_string(entry.timeout);
}

std::string SetupPlan::kiroLine(const ClaudeHooks::Entry& entry) {
  return "hooks[" + entry.name.value_or("") + "] trigger " + entry.event + " = " + entry.command +
         timeoutPart(entry.timeout, "s");
}

std::string SetupPlan::grokLine(const ClaudeHooks::Entry& entry) { return failClosedLine(entry); }

}  // namespace velmo
