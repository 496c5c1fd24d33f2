// Which of the setup model's agent rows the onboarding's agents page lists, in which order,
// which can be ticked, and the note under them.

#include "VelmoMacUI/Onboarding/OnboardingAgents.h"
#include "VelmoMacUI/Setup/OwnAgent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmo {
namespace {

using S = SettingsAgent::Status;
using Note = OnboardingAgents::Note;

// The agent's row as the setup model makes it, with the kind of its agent.
SettingsAgent row(std::string agent, S status, bool connectable = true) {
  SettingsAgent out;
  // An agent is looked up as an own agent and as a hook agent, and a hook match is written last,
  // so it wins if both are found. A name known to neither keeps the default kind.
  if (const auto* own = OwnAgents::find(agent)) out.row = AgentRowKind::of(*own);
  if (const auto hook = fromRawValue<HookAgent>(agent)) out.row = AgentRowKind::hook(*hook);
  out.agent = std::move(agent);
  out.status = status;
  // The tests look at whether an action is present, not at what it holds.
  if (connectable) out.connect = SetupAction::with(SetupAction::Kind::connectAgent, "claude");
  return out;
}

// Reduces the rows to their agent ids, so one comparison covers both which rows are listed and
// their order.
std::vector<std::string> agents(const std::vector<SettingsAgent>& rows) {
  std::vector<std::string> out;
  for (const SettingsAgent& r : rows) out.push_back(r.agent);
  return out;
}

TEST(OnboardingAgents, ListsConnectedThenToConnectThenTheFeaturedNotInstalled) {
  const std::vector<SettingsAgent> all = {
      row("claude", S::notInstalled),  row("hermes", S::unreadable, false), row("codex", S::notConnected),
      row("kiro", S::notInstalled),    row("cursor", S::needsReconnect),    row("qwen", S::connected),
      row("antigravity", S::notInstalled), row("gemini", S::notInstalled),
  };
  // A row that needs reconnecting belongs to the connected group, so "cursor" stays ahead of
  // "qwen" as in the input. "hermes" and "codex" follow as rows still to connect, the unreadable
  // one included. Of the four that are not installed, "claude" and "antigravity" are kept and
  // "kiro" and "gemini" drop out.
  EXPECT_EQ(agents(OnboardingAgents::listed(all)),
            (std::vector<std::string>{"cursor", "qwen", "hermes", "codex", "claude", "antigravity"}));
}

TEST(OnboardingAgents, OnlyANotConnectedRowWithAConnectActionIsTicked) {
  struct Case {
    SettingsAgent row;
    bool checkable;
  };
  // The second row has the right status but no action, and the rows after it have an action but
  // another status. Either one missing is enough to refuse the tick.
  const std::vector<Case> cases = {
      {row("codex", S::notConnected), true},      {row("codex", S::notConnected, false), false},
      {row("codex", S::unreadable), false},       {row("codex", S::connected), false},
      {row("codex", S::needsReconnect), false},   {row("codex", S::notInstalled), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OnboardingAgents::checkable(c.row), c.checkable) << rawValue(c.row.status) << " " << c.row.connect.has_value();
  }
}

TEST(OnboardingAgents, TheNoteShowsOnlyWithNothingToConnectAndNoReport) {
  const std::vector<SettingsAgent> connected = {row("claude", S::connected), row("codex", S::notInstalled)};
  const std::vector<SettingsAgent> reconnect = {row("claude", S::needsReconnect), row("codex", S::notInstalled)};
  const std::vector<SettingsAgent> none = {row("claude", S::notInstalled)};
  // An agent that is not installed does not count against the others: one connected row is enough
  // for this note.
  EXPECT_EQ(OnboardingAgents::note(connected, false, false), Note::everyAgentConnected);
  // A row that needs reconnecting reads "Connected": never "no agent found" beside it.
  EXPECT_EQ(OnboardingAgents::note(reconnect, false, false), Note::everyAgentConnected);
  EXPECT_EQ(OnboardingAgents::note(none, false, false), Note::noAgentFound);
  // An empty list gives the same note as a list where nothing is installed.
  EXPECT_EQ(OnboardingAgents::note({}, false, false), Note::noAgentFound);
  // Either flag alone hides the note, whichever text the rows would have given.
  EXPECT_EQ(OnboardingAgents::note(connected, true, false), Note::none);
  EXPECT_EQ(OnboardingAgents::note(none, false, true), Note::none);
}

}  // namespace
}  // namespace velmo
