#include "VelmoMacUI/Setup/SetupAction.h"

#include "VelmoShared/Conversations/ConversationAgent.h"

namespace velmo {
namespace {

constexpr std::string_view dot = " \u00b7 ";

std::string head(std::string_view prefix, const ClaudeHooks::Entry& entry) {
  return std::string(prefix) + entry.event + " = " + entry.command;
}

std::string timeoutPart(int timeout, std::string_view unit) {
  return std::string(dot) + "timeout " + std::to_string(timeout) + " " + std::string(unit);
}

std::string matcherPart(const ClaudeHooks::Entry& entry) {
  return entry.matcher ? std::string(dot) + "matcher " + *entry.matcher : std::string();
}

// Cursor's and Grok's common part: seconds, then whether a failure blocks the call.
std::string failClosedLine(const ClaudeHooks::Entry& entry) {
  std::string line = head("hooks.", entry) + matcherPart(entry) + timeoutPart(entry.timeout, "s");
  if (entry.failClosed) line += std::string(dot) + "failClosed";
  return line;
}

}  // namespace

std::optional<SetupAction> SetupAction::make(Kind kind, std::optional<HookAgent> agent) {
  if (carriesAgent(kind) != agent.has_value()) return std::nullopt;
  return SetupAction{kind, agent};
}

std::optional<SetupAction> SetupAction::allowMessages(std::string_view agent) {
  if (agent == ConversationAgent::claude) return of(Kind::allowMessagesClaude);
  if (agent == ConversationAgent::hermes) return of(Kind::allowMessagesHermes);
  if (agent == ConversationAgent::codex) return of(Kind::allowMessagesCodex);
  if (agent == ConversationAgent::cursor) return of(Kind::allowMessagesCursor);
  return std::nullopt;
}

bool SetupAction::isDestructive() const noexcept {
  switch (kind) {
    case Kind::disconnectAgent:
    case Kind::disconnectClaude:
    case Kind::disconnectHermes:
    case Kind::removeLegacy:
    case Kind::disconnectCodex:
    case Kind::disconnectGemini:
    case Kind::disconnectCursor:
    case Kind::disconnectAntigravity: return true;
    default: return false;
  }
}

std::string SetupPlan::namedGroupLine(const ClaudeHooks::Entry& entry) {
  return head("velmo-dassik.", entry) + std::string(dot) + "matcher " + entry.matcher.value_or("") +
         timeoutPart(entry.timeout, "s");
}

std::string SetupPlan::settingsLine(const ClaudeHooks::Entry& entry, std::string_view unit) {
  std::string line = head("hooks.", entry) + matcherPart(entry) + timeoutPart(entry.timeout, unit);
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
  return "Stop = " + entry.command + std::string(dot) + "async" + std::string(dot) + "asyncRewake" + std::string(dot) +
         "timeout " + std::to_string(entry.timeout);
}

std::string SetupPlan::copilotLine(const ClaudeHooks::Entry& entry) {
  return head("hooks.", entry) + matcherPart(entry) + std::string(dot) + "timeoutSec " + std::to_string(entry.timeout);
}

std::string SetupPlan::kiroLine(const ClaudeHooks::Entry& entry) {
  return "hooks[" + entry.name.value_or("") + "] trigger " + entry.event + " = " + entry.command +
         timeoutPart(entry.timeout, "s");
}

std::string SetupPlan::grokLine(const ClaudeHooks::Entry& entry) { return failClosedLine(entry); }

}  // namespace velmo
