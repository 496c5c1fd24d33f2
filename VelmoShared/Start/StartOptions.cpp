/*
 * Filters the agents and folders offered to the phone and moves the result to and from JSON. The
 * filtering sits in the four-argument constructor alone. fromJSON starts from the default
 * constructor and fills the fields directly, so options read from JSON may name an agent that
 * isSupported rejects, or carry folders while disabled.
 */
#include "VelmoShared/Start/StartOptions.h"

#include "VelmoShared/Coding/VelmoJSON.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace velmo {
namespace J = VelmoJSON;
using nlohmann::json;

bool StartableAgent::isSupported(std::string_view agent) noexcept {
  return std::find(supported.begin(), supported.end(), agent) != supported.end();
}

StartOptions::StartOptions(bool enabled, std::span<const std::string> agents, std::vector<std::string> comingLater,
                           std::vector<StartFolder> folders)
    : enabled(enabled), comingLater(std::move(comingLater)) {
  std::copy_if(agents.begin(), agents.end(), std::back_inserter(this->agents), StartableAgent::isSupported);
  // When disabled the list stays empty, so toJSON does not reveal the folders.
  if (enabled) this->folders = std::move(folders);
}

bool StartOptions::isUsable() const noexcept { return enabled && !agents.empty() && !folders.empty(); }

json StartOptions::toJSON() const {
  // Made an array up front: a default json value is null, and without folders the key would be
  // written as null instead of an empty list.
  json list = json::array();
  for (const auto& folder : folders) list.push_back(folder.toJSON());
  return json{{"enabled", enabled}, {"agents", agents}, {"comingLater", comingLater}, {"folders", std::move(list)}};
}

StartOptions StartOptions::fromJSON(const json& value) {
  J::requireObject(value, "start options");
  StartOptions options;
  options.enabled = J::requiredBool(value, "enabled");
  options.agents = J::requiredStrings(value, "agents");
  options.comingLater = J::requiredStrings(value, "comingLater");
  for (const auto& folder : J::requiredArray(value, "folders")) options.folders.push_back(StartFolder::fromJSON(folder));
  return options;
}

}  // namespace velmo
