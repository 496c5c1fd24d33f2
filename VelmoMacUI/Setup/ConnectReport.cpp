#include "VelmoMacUI/Setup/ConnectReport.h"

#include "VelmoMacUI/MenuBar/MacL10n.h"
#include "VelmoMacUI/MenuBar/MacL10nStep.h"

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

std::optional<ManualStep> ManualStep::step(std::string_view agent) {
  const auto made = [agent](std::string text, std::optional<std::string> copy = std::nullopt) {
    return ManualStep{std::string(agent), std::move(text), std::move(copy)};
  };
  if (agent == "codex") return made(MacL10n::stepCodex(), "/hooks");
  if (agent == "hermes") return made(MacL10n::stepHermes(), "hermes gateway restart");
  if (agent == "antigravity") return made(MacL10n::stepAntigravity());
  // The plug-in agents load their scripts only when they start.
  if (agent == "opencode" || agent == "kilo" || agent == "amp") {
    return made(MacL10n::stepRestart(MacL10n::agentName(agent)));
  }
  return std::nullopt;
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
