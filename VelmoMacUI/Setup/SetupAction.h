#pragma once
// The vocabulary of setup's confirmation step: every change the user can ask for, the plan that
// describes one to the user before it runs, a connect-many plan's row per agent, and the text
// forms in which plans show the hook entries about to be written.

#include "VelmoMacUI/AgentHooks/HookFileLayout.h"
#include "VelmoMacUI/Setup/HookAgent.h"
#include "VelmoMacUI/Setup/OwnAgent.h"
#include "VelmoShared/Coding/RawValue.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

struct SetupAction {
  // The first five are verbs over an agent: a hook agent for the first four, an agent with an
  // installer of its own for connect, disconnect, update and messages.
  enum class Kind {
    connectAgent,
    disconnectAgent,
    updateAgent,
    allowReadOnlyPass,
    allowMessages,
    removeLegacy,
    allowStart,
    connectChecked,
  };

  Kind kind = Kind::connectChecked;
  // The agent's id, set exactly for the kinds that carry one.
  std::optional<std::string> agent{};

  static bool carriesAgent(Kind kind) noexcept { return kind <= Kind::allowMessages; }
  // A kind without an agent; an agent-carrying kind needs `with`.
  static SetupAction of(Kind kind) { return {kind, std::nullopt}; }
  static SetupAction with(Kind kind, std::string_view agent) { return {kind, std::string(agent)}; }
  static SetupAction with(Kind kind, HookAgent agent) { return with(kind, rawValue(agent)); }
  // Nothing when the kind and the presence of an agent do not fit.
  static std::optional<SetupAction> make(Kind kind, std::optional<std::string> agent);

  // The hook agent the action is over; none for any other action.
  std::optional<HookAgent> hookAgent() const;
  // Whether the action is one that setup offers: a hook agent's verb over a hook agent, or one
  // the row of the agent offers, among `ownAgents`: an update only with something to update,
  // messages only to an agent that takes them.
  bool fits(std::span<const OwnAgents::Row> ownAgents) const;

  // As the views and the test tool name it: the kind ("removeLegacy"), a hook agent's after a
  // colon ("connectAgent:qwen"), or an agent with an installer of its own in the verb
  // ("connectCodex", "allowMessagesClaude").
  std::string text() const;
  // The action that text names, when it fits `ownAgents`; nothing for any other text.
  static std::optional<SetupAction> parse(std::string_view text,
                                          std::span<const OwnAgents::Row> ownAgents = OwnAgents::rows());

  // The actions that remove something: every disconnect and the legacy install's removal.
  bool isDestructive() const noexcept;

  bool operator==(const SetupAction&) const = default;
};

template <>
struct RawValues<SetupAction::Kind> {
  using K = SetupAction::Kind;
  static constexpr std::pair<K, std::string_view> table[] = {
      {K::connectAgent, "connectAgent"},   {K::disconnectAgent, "disconnectAgent"},
      {K::updateAgent, "updateAgent"},     {K::allowReadOnlyPass, "allowReadOnlyPass"},
      {K::allowMessages, "allowMessages"}, {K::removeLegacy, "removeLegacy"},
      {K::allowStart, "allowStart"},       {K::connectChecked, "connectChecked"},
  };
};

// One agent's row in a connect-many plan.
struct PlanAgent {
  std::string agent;
  std::string name;
  // The file connecting changes, as shown to the user.
  std::string file;
  std::string change;
  std::string what;
  std::optional<std::string> after{};
  // The lines of the agent's own single-agent plan.
  std::vector<std::string> details{};

  bool operator==(const PlanAgent&) const = default;
};

struct SetupPlan {
  std::string title;
  // One paragraph each; a line holding " = " is set in a monospaced font.
  std::vector<std::string> lines;
  std::string confirm;
  bool destructive = false;
  std::vector<PlanAgent> agents{};

  bool operator==(const SetupPlan&) const = default;

  // Our hook entries as plans show them; " · " separates the parts.
  // Antigravity's named group.
  static std::string namedGroupLine(const ClaudeHooks::Entry& entry);
  // Codex, Gemini CLI ("ms") and the hook agents' settings files ("s").
  static std::string settingsLine(const ClaudeHooks::Entry& entry, std::string_view unit);
  // Cursor's flat hooks.
  static std::string flatLine(const ClaudeHooks::Entry& entry);
  // Claude Code's listener; `entry` built with the link's path in "~" form.
  static std::string listenerLine(const ClaudeHooks::Entry& entry);
  // The hook agents' files of their own: Copilot's, Kiro's (a nameless entry gives "hooks[]")
  // and Grok's.
  static std::string copilotLine(const ClaudeHooks::Entry& entry);
  static std::string kiroLine(const ClaudeHooks::Entry& entry);
  static std::string grokLine(const ClaudeHooks::Entry& entry);
};

}  // namespace velmo
