/*
 * Loads, saves and queries the per-agent switches. load passes the file's contents through
 * fromJSON and turns every exception into empty settings; save goes the other way through toJSON
 * and lets errors out. Nothing is cached, so a caller sees a changed file only by loading again.
 */
#include "VelmoShared/Conversations/MessagingSettings.h"

#include "VelmoShared/Conversations/ConversationAgent.h"
#include "VelmoShared/Home/PrivateFile.h"
#include "VelmoShared/Coding/VelmoJSON.h"

#include <nlohmann/json.hpp>

namespace velmo {
namespace J = VelmoJSON;
using nlohmann::json;

std::filesystem::path MessagingSettings::url(const std::filesystem::path& home) { return home / fileName; }

MessagingSettings MessagingSettings::load(const std::filesystem::path& home) noexcept {
  try {
    const auto contents = PrivateFile::read(url(home));
    if (!contents) return {};
    return fromJSON(J::parse(*contents));
  } catch (...) {
    // Unreadable or malformed: messaging stays off, and the hub goes on without a word.
    return {};
  }
}

void MessagingSettings::save(const std::filesystem::path& home) const {
  PrivateFile::write(url(home), J::encodePretty(toJSON()));
}

bool MessagingSettings::isAllowed(std::string_view agent) const {
  // Checked before the map, so a true entry for an unsupported agent still gives false.
  if (!ConversationAgent::isSupported(agent)) return false;
  const auto entry = allowed.find(agent);
  return entry != allowed.end() && entry->second;
}

json MessagingSettings::toJSON() const {
  // Starts as an object because a default json is null, which fromJSON would refuse when no agent
  // is listed.
  json map = json::object();
  for (const auto& [agent, on] : allowed) map[agent] = on;
  return json{{"allowed", std::move(map)}};
}

MessagingSettings MessagingSettings::fromJSON(const json& value) {
  J::requireObject(value, "messaging settings");
  const json* map = J::member(value, "allowed");
  if (!map) throw DecodeError("\"allowed\": missing");
  J::requireObject(*map, "\"allowed\"");
  MessagingSettings settings;
  for (auto it = map->begin(); it != map->end(); ++it) {
    // One bad value rejects the whole file: with {"a": true, "b": 1} this throws, and load then
    // allows nobody, not even a.
    if (!it->is_boolean()) throw DecodeError("\"allowed\": \"" + it.key() + "\" is not a boolean");
    settings.allowed.emplace(it.key(), it->get<bool>());
  }
  return settings;
}

}  // namespace velmo
