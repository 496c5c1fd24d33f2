/*
 * Keeps one on/off switch per agent and stores the switches as JSON under the home folder. load
 * reads and decodes them through fromJSON, and save writes what toJSON produces. isOn consults the
 * registry as well as the switches, so a stored entry alone turns nothing on.
 */
#include "VelmoCore/Adapters/ReadOnlyPassSettings.h"

#include "VelmoCore/Adapters/AgentRegistry.h"
#include "VelmoShared/Settings/SettingsFile.h"
#include "VelmoShared/Coding/VelmoJSON.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace velmo {

const std::vector<std::string_view>& ReadOnlyPassSettings::supportedAgents() {
  static const std::vector<std::string_view> agents = [] {
    std::vector<std::string_view> out;
    // Uses the same condition as ReadOnlyPass::shellTools, so both name the same agents. The views
    // point at the registry's names, which must outlive this list.
    for (const Adapters::Agent& row : Adapters::agents()) {
      if (!row.readOnlyShellTool.empty()) out.push_back(row.name);
    }
    return out;
  }();
  return agents;
}

bool ReadOnlyPassSettings::isOn(std::string_view agent) const {
  const auto& supported = supportedAgents();
  if (std::find(supported.begin(), supported.end(), agent) == supported.end()) return false;
  const auto it = enabled.find(agent);
  return it != enabled.end() && it->second;
}

nlohmann::json ReadOnlyPassSettings::toJSON() const {
  // Starting from an explicit object makes an empty map encode as {} and not null, which fromJSON
  // would refuse.
  auto switches = nlohmann::json::object();
  for (const auto& [agent, on] : enabled) switches[agent] = on;
  return {{"enabled", std::move(switches)}};
}

ReadOnlyPassSettings ReadOnlyPassSettings::fromJSON(const nlohmann::json& value) {
  const auto& object = VelmoJSON::requireObject(value, "read-only pass settings");
  const auto* switches = VelmoJSON::member(object, "enabled");
  if (!switches) throw DecodeError("\"enabled\": missing");
  if (!switches->is_object()) throw DecodeError("\"enabled\": not an object");
  ReadOnlyPassSettings out;
  for (auto it = switches->begin(); it != switches->end(); ++it) {
    // One bad entry rejects all the settings. Names of unsupported agents are kept, so they
    // survive a load and save.
    if (!it.value().is_boolean()) throw DecodeError("\"enabled\": \"" + it.key() + "\" is not a truth value");
    out.enabled.emplace(it.key(), it.value().get<bool>());
  }
  return out;
}

std::filesystem::path ReadOnlyPassSettings::url(const std::filesystem::path& home) { return home / fileName; }

ReadOnlyPassSettings ReadOnlyPassSettings::load(const std::filesystem::path& home) {
  const auto value = SettingsFile::read(home, fileName);
  if (!value) return {};
  try {
    return fromJSON(*value);
  } catch (const DecodeError&) {
    return {};
  }
}

void ReadOnlyPassSettings::save(const std::filesystem::path& home) const {
  SettingsFile::save(home, fileName, toJSON());
}

}  // namespace velmo
