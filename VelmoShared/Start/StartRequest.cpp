/*
 * Converts the start request and its answer to and from JSON, and judges start ids and first
 * prompts. The two checks stand apart from the conversion: fromJSON accepts any strings, so a
 * caller has to run StartID::isValid and StartPrompt::cleaned itself.
 */
#include "VelmoShared/Start/StartRequest.h"

#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/Text/Text.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace velmo {
namespace J = VelmoJSON;
using nlohmann::json;

json StartRequest::toJSON() const {
  return json{{"agent", agent}, {"folder", folder}, {"prompt", prompt}, {"startID", startID}};
}

StartRequest StartRequest::fromJSON(const json& value) {
  J::requireObject(value, "start request");
  return StartRequest{J::requiredString(value, "agent"), J::requiredString(value, "folder"),
                      J::requiredString(value, "prompt"), J::requiredString(value, "startID")};
}

json RemoteStarted::toJSON() const {
  json out{{"startID", startID}, {"agent", agent}, {"folder", folder}};
  // Without a session id the key is left out, not written as null.
  if (sessionID) out["sessionID"] = *sessionID;
  return out;
}

RemoteStarted RemoteStarted::fromJSON(const json& value) {
  J::requireObject(value, "started");
  return RemoteStarted{J::requiredString(value, "startID"), J::requiredString(value, "agent"),
                       J::requiredString(value, "folder"), J::optionalString(value, "sessionID")};
}

bool StartID::isValid(std::string_view id) noexcept {
  if (id.size() < 8 || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

std::optional<std::string> StartPrompt::cleaned(std::string_view prompt) {
  if (!Text::isValidUTF8(prompt)) return std::nullopt;
  std::string text = Text::trimmed(prompt);
  if (text.empty()) return std::nullopt;
  for (const char32_t c : Text::scalars(text)) {
    // This looks at the trimmed text: U+0085 at an end is already gone, while between two words it
    // is a control character and refuses the whole prompt.
    if (Text::isControl(c) && c != U'\n' && c != U'\t' && c != U'\r') return std::nullopt;
  }
  // Counted after trimming, so 4,000 characters with blanks around them still pass and 4,001 do
  // not.
  if (Text::count(text) > maxLength) return std::nullopt;
  return text;
}

}  // namespace velmo
