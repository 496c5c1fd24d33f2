/*
 * Turns the outcome of a connect run into a report. The entries are kept as given, and each one
 * without a failure is looked up for a step the user must still do by hand. The steps are worked
 * out once, at construction, while the connected and failed lists are filtered from the stored
 * entries on each call.
 */
#include "VelmoMacUI/Setup/ConnectReport.h"

#include "VelmoMacUI/MenuBar/MacL10n.h"
#include "VelmoMacUI/Setup/HookAgent.h"

#include <algorithm>

namespace velmo {
namespace {

std::vector<ConnectReport::Entry> entriesWhere(const std::vector<ConnectReport::Entry>& entries, bool failed) {
  std::vector<ConnectReport::Entry> out;
  std::copy_if(entries.begin(), entries.end(), std::back_inserter(out),
               [failed](const ConnectReport::Entry& entry) { return entry.failure.has_value() == failed; });
  return out;
}

}  // namespace

// Looks in the hook agents' table first, then in the own agents' rows; an unknown agent has no
// step.
std::optional<ManualStep> ManualStep::step(std::string_view agent, std::span<const OwnAgents::Row> ownAgents) {
  const auto made = [agent](std::string text, std::optional<std::string_view> copy = std::nullopt) {
    return ManualStep{std::string(agent), std::move(text), copy ? std::optional<std::string>(*copy) : std::nullopt};
  };
  if (const auto hookAgent = fromRawValue<HookAgent>(agent)) {
    const auto step = HookAgents::row(*hookAgent).step;
    // A hook agent's row decides alone: without a step there, the own agents are not searched.
    if (!step) return std::nullopt;
    return made(step(MacL10n::agentName(agent)));
  }
  const auto* own = OwnAgents::find(agent, ownAgents);
  if (!own || !own->step) return std::nullopt;
  return made(own->step->text(MacL10n::agentName(agent)), own->step->copy);
}

ConnectReport::ConnectReport(std::vector<Entry> entries, std::span<const OwnAgents::Row> ownAgents)
    : entries(std::move(entries)) {
  // Needs the member, since the parameter of the same name has been moved from.
  for (const Entry& entry : this->entries) {
    if (entry.failure) continue;
    if (auto step = ManualStep::step(entry.agent, ownAgents)) steps.push_back(std::move(*step));
  }
}

std::vector<ConnectReport::Entry> ConnectReport::connected() const { return entriesWhere(entries, false); }

std::vector<ConnectReport::Entry> ConnectReport::failed() const { return entriesWhere(entries, true); }

}  // namespace velmo
