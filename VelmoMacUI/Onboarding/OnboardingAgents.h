#pragma once
// What the onboarding's agents page lists of the setup model's agent rows: the connected ones,
// then those that could be connected or cannot be read, then the featured agents that are not
// installed; other agents that are not installed stay off the page. And the note under the
// list when nothing is left to connect.

#include "VelmoMacUI/Setup/SettingsAgent.h"

#include <vector>

namespace velmo::OnboardingAgents {

// In three passes, each in the order of `all`; the agents that are not installed only when their
// row features them.
std::vector<SettingsAgent> listed(const std::vector<SettingsAgent>& all);
// A row with a check box: not connected, with a connect action.
bool checkable(const SettingsAgent& row);
// The note under the list.
enum class Note { none, everyAgentConnected, noAgentFound };
// With nothing to connect and no report: every agent found is connected when a listed row is,
// otherwise none was found. None while there is something to connect or a report.
Note note(const std::vector<SettingsAgent>& listed, bool hasCandidates, bool hasReport);

}  // namespace velmo::OnboardingAgents
