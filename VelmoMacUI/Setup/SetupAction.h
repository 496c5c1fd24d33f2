#pragma once
// The vocabulary of setup's confirmation step: every change the user can ask for, the plan that
// describes one to the user before it runs, a connect-many plan's row per agent, and the text
// forms in which plans show the hook entries about to be written.

#include "VelmoMacUI/AgentHooks/HookFileLayout.h"
#include "VelmoMacUI/Setup/HookAgent.h"
#include "VelmoShared/Coding/RawValue.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

struct SetupAction {
  // The first four carry a hook agent; the others none.
  enum class Kind {
    connectAgent,
    disconnectAgent,
    updateAgent,
    allowReadOnlyPass,
    connectClaude,
    disconnectClaude,
    connectHermes,
    disconnectHermes,
    removeLegacy,
    connectCodex,
    disconnectCodex,
    connectGemini,
    disconnectGemini,
    connectCursor,
    disconnectCursor,
    connectAntigravity,
    disconnectAntigravity,
    updateClaude,
    updateHermes,
    updateCodex,
    updateCursor,
    updateAntigravity,
    allowMessagesClaude,
    allowMessagesHermes,
    allowMessagesCodex,
    allowMessagesCursor,
    allowStart,
    connectChecked,
  };

  Kind kind = Kind::connectChecked;
  // Set exactly for the kinds that carry a hook agent.
  std::optional<HookAgent> agent{};

  static bool carriesAgent(Kind kind) noexcept { return kind <= Kind::allowReadOnlyPass; }
  // A kind without an agent; an agent-carrying kind needs `with`.
  static SetupAction of(Kind kind) { return {kind, std::nullopt}; }
  static SetupAction with(Kind kind, HookAgent agent) { return {kind, agent}; }
  // Nothing when the kind and the presence of an agent do not fit.
  static std::optional<SetupAction> make(Kind kind, std::optional<HookAgent> agent);

  // "claude", "hermes", "codex", "cursor" to the action that allows them messages; nothing for
  // any other agent.
  static std::optional<SetupAction> allowMessages(std::string_view agent);

  // The actions that remove something: every disconnect and the legacy install's removal.
  bool isDestructive() const noexcept;

  bool operator==(const SetupAction&) const = default;
};

template <>
struct RawValues<SetupAction::Kind> {
  using K = SetupAction::Kind;
  static constexpr std::pair<K, std::string_view> table[] = {
      {K::connectAgent, "connectAgent"},
      {K::disconnectAgent, "disconnectAgent"},
      {K::updateAgent, "updateAgent"},
      {K::allowReadOnlyPass, "allowReadOnlyPass"},
      {K::connectClaude, "connectClaude"},
      {K::disconnectClaude, "disconnectClaude"},
      {K::connectHermes, "connectHermes"},
      {K::disconnectHermes, "disconnectHermes"},
      {K::removeLegacy, "removeLegacy"},
      {K::connectCodex, "connectCodex"},
      {K::disconnectCodex, "disconnectCodex"},
      {K::connectGemini, "connectGemini"},
      {K::disconnectGemini, "disconnectGemini"},
      {K::connectCursor, "connectCursor"},
      {K::disconnectCursor, "disconnectCursor"},
      {K::connectAntigravity, "connectAntigravity"},
      {K::disconnectAntigravity, "disconnectAntigravity"},
      {K::updateClaude, "updateClaude"},
      {K::updateHermes, "updateHermes"},
      {K::updateCodex, "updateCodex"},
      {K::updateCursor, "updateCursor"},
      {K::updateAntigravity, "updateAntigravity"},
      {K::allowMessagesClaude, "allowMessagesClaude"},
      {K::allowMessagesHermes, "allowMessagesHermes"},
      {K::allowMessagesCodex, "allowMessagesCodex"},
      {K::allowMessagesCursor, "allowMessagesCursor"},
      {K::allowStart, "allowStart"},
      {K::connectChecked, "connectChecked"},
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
