/*
 * Filters and orders agent rows by status, and derives a check box rule and a note from the same
 * statuses. The functions are pure: they keep no state and leave their input as it was.
 */
#include "VelmoMacUI/Onboarding/OnboardingAgents.h"

#include "VelmoMacUI/Setup/OwnAgent.h"

#include <algorithm>

namespace velmo::OnboardingAgents {

std::vector<SettingsAgent> listed(const std::vector<SettingsAgent>& all) {
  using S = SettingsAgent::Status;
  const auto isFeatured = [](const SettingsAgent& row) { return row.row.own && row.row.own->featured; };
  const std::array<bool (*)(const SettingsAgent&), 2> passes{
      [](const SettingsAgent& row) { return row.status == S::connected || row.status == S::needsReconnect; },
      [](const SettingsAgent& row) { return row.status == S::notConnected || row.status == S::unreadable; },
  };
  std::vector<SettingsAgent> out;
  // One pass per group keeps the input order inside each: A not connected, B connected, C needing
  // a reconnect come out as B, C, A.
  for (const auto pass : passes) {
    std::copy_if(all.begin(), all.end(), std::back_inserter(out), pass);
  }
  // Kept out of `passes` because a lambda that captures can't convert to a plain function pointer.
  std::copy_if(all.begin(), all.end(), std::back_inserter(out),
               [&](const SettingsAgent& row) { return row.status == S::notInstalled && isFeatured(row); });
  return out;
}

bool checkable(const SettingsAgent& row) {
  return row.status == SettingsAgent::Status::notConnected && row.connect.has_value();
}

Note note(const std::vector<SettingsAgent>& listed, bool hasCandidates, bool hasReport) {
  if (hasCandidates || hasReport) return Note::none;
  // A row that needs reconnecting reads "Connected" too, so it counts as found and connected.
  const bool anyConnected = std::any_of(listed.begin(), listed.end(), [](const SettingsAgent& row) {
    return row.status == SettingsAgent::Status::connected || row.status == SettingsAgent::Status::needsReconnect;
  });
  // An empty list, or one with only agents that are not installed, ends as noAgentFound.
  return anyConnected ? Note::everyAgentConnected : Note::noAgentFound;
}

}  // namespace velmo::OnboardingAgents
