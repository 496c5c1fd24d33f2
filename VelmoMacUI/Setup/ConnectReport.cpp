#include "VelmoMacUI/Setup/ConnectReport.h"

#include "VelmoMacUI/MenuBar/MacL10n.h"
#include "VelmoMacUI/MenuBar/MacL10nStep.h"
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

// The steps of the agents with installers of their own; the hook agents' are in their rows.
struct OwnStep {
  std::string_view agent;
  const MacL10n::Fixed* text;
  std::optional<std::string_view> copy;
};
const OwnStep ownSteps[] = {
    {"codex", &MacL10n::stepCodex, "/hooks"},
    {"hermes", &MacL10n::stepHermes, "hermes gateway restart"},
    {"antigravity", &MacL10n::stepAntigravity, std::nullopt},
};

}  // namespace

std::optional<ManualStep> ManualStep::step(std::string_view agent) {
  const auto made = [agent](std::string text, std::optional<std::string_view> copy = std::nullopt) {
    return ManualStep{std::string(agent), std::move(text), copy ? std::optional<std::string>(*copy) : std::nullopt};
  };
  if (const auto hookAgent = fromRawValue<HookAgent>(agent)) {
    const auto step = HookAgents::row(*hookAgent).step;
    if (!step) return std::nullopt;
    return made(step(MacL10n::agentName(agent)));
  }
  const auto own = std::ranges::find(ownSteps, agent, &OwnStep::agent);
  if (own == std::end(ownSteps)) return std::nullopt;
  return made((*own->text)(), own->copy);
}

ConnectReport::ConnectReport(std::vector<Entry> entries) : entries(std::move(entries)) {
  for (const Entry& entry : this->entries) {
    if (entry.failure) continue;
    if (auto step = ManualStep::step(entry.agent)) steps.push_back(std::move(*step));
  }
}

std::vector<ConnectReport::Entry> ConnectReport::connected() const { return entriesWhere(entries, false); }

std::vector<ConnectReport::Entry> ConnectReport::failed() const { return entriesWhere(entries, true); }

}  // namespace velmo
