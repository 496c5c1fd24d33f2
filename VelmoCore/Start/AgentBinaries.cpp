/*
 * Turns an agent name into the path of its executable. locate drops unsupported names through
 * toolName, then looks up the variable that overrideVariable builds, and only without one gathers
 * candidate paths and tests them in order. No state is kept here between calls.
 */
#include "VelmoCore/Start/AgentBinaries.h"

#include "VelmoCore/Adapters/AgentRegistry.h"
#include "VelmoShared/Start/StartOptions.h"
#include "VelmoShared/Text/Text.h"

#include "Platform/Process/Executable.h"

#include <vector>

namespace velmo::AgentBinaries {
namespace fs = std::filesystem;
namespace {

// When the path cannot be made absolute, it is returned unchanged instead of throwing.
fs::path absolutePath(const fs::path& path) {
  std::error_code error;
  fs::path out = fs::absolute(path, error);
  return error ? path : out;
}

}  // namespace

// The result views the caller's own text, so it must not outlive it.
std::optional<std::string_view> toolName(std::string_view agent) noexcept {
  if (!StartableAgent::isSupported(agent)) return std::nullopt;
  return agent;
}

std::string overrideVariable(std::string_view toolName) { return "VELMO_" + Text::uppercased(toolName) + "_BIN"; }

std::optional<fs::path> locate(std::string_view agent, const EnvironmentMap& environment, const fs::path& home) {
  const auto tool = toolName(agent);
  if (!tool) return std::nullopt;
  if (const auto chosen = environment.find(overrideVariable(*tool)); chosen != environment.end()) {
    if (chosen->second.empty() || !Executable::isExecutableFile(chosen->second)) return std::nullopt;
    return absolutePath(chosen->second);
  }
  const std::string name(*tool);
  std::vector<fs::path> candidates{home / ".local/bin" / name};
  // An empty homeBinary is skipped, since joining it would yield the home folder itself.
  if (const Adapters::Agent* row = Adapters::agent(agent); row && row->start && !row->start->homeBinary.empty()) {
    candidates.push_back(home / row->start->homeBinary);
  }
  if (const auto path = environment.find("PATH"); path != environment.end()) {
    for (auto& entry : Executable::candidates(path->second, name)) candidates.push_back(std::move(entry));
  }
  candidates.push_back(fs::path("/opt/homebrew/bin") / name);
  candidates.push_back(fs::path("/usr/local/bin") / name);
  // Insertion order is the priority, so moving a push_back above can change which installation
  // wins.
  for (auto& candidate : candidates) {
    if (Executable::isExecutableFile(candidate)) return absolutePath(candidate);
  }
  return std::nullopt;
}

}  // namespace velmo::AgentBinaries
