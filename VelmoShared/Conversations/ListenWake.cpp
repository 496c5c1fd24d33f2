/*
 * Decides the listener's next move from its environment and the hub's answer, keeping no state
 * between calls. The caller runs the poll, passes its outcome to step and acts on the Step that
 * comes back.
 */
#include "VelmoShared/Conversations/ListenWake.h"

#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/Text/ASCII.h"
#include "VelmoShared/Text/Text.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace velmo::ListenWake {

std::string reminder(std::string_view text) {
  std::string out(prefix);
  out += text;
  return out;
}

std::int64_t pollSeconds(const EnvironmentMap& environment) {
  const auto it = environment.find(pollSecondsVariable);
  if (it == environment.end()) return defaultPollSeconds;
  const std::optional<std::int64_t> seconds = Text::integer<std::int64_t>(it->second);
  if (!seconds) return defaultPollSeconds;
  // "900" gives 300 and "0" gives 1, so a poll never has zero length.
  return std::clamp<std::int64_t>(*seconds, 1, defaultPollSeconds);
}

Step step(std::optional<int> status, std::optional<std::string_view> body) {
  if (!status) return Step::retry();
  if (*status != 200 || !body) return Step::stop();
  const std::optional<nlohmann::json> answer = VelmoJSON::tryParse(*body);
  if (!answer || !answer->is_object()) return Step::stop();
  if (const auto text = answer->find("text"); text != answer->end() && text->is_string()) {
    std::string message = text->get<std::string>();
    // A blank message ends the run even when "rearm" is true, because a string "text" is settled
    // here, before "rearm" is looked at.
    if (Text::trimmed(message).empty()) return Step::stop();
    return Step::wake(std::move(message));
  }
  if (const auto rearm = answer->find("rearm"); rearm != answer->end() && rearm->is_boolean() && rearm->get<bool>()) {
    return Step::pollAgain();
  }
  return Step::stop();
}

}  // namespace velmo::ListenWake
