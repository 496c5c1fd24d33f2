/*
 * Turns the listen and send bodies into JSON and back. Both directions treat an optional field
 * alike: one without a value writes no key, and an absent key reads as no value. Image bytes
 * change form on the way: they are Base64 text in the JSON and raw bytes in the struct, and a
 * single entry that cannot be decoded fails the whole body.
 */
#include "VelmoShared/Conversations/ConversationRequests.h"

#include "VelmoShared/Coding/Base64.h"
#include "VelmoShared/Coding/VelmoJSON.h"

#include <nlohmann/json.hpp>

namespace velmo {
namespace J = VelmoJSON;
using json = nlohmann::json;

json ListenRequest::toJSON() const {
  json out{{"sessionID", sessionID}};
  if (listenerID) out["listenerID"] = *listenerID;
  if (leaving) out["leaving"] = *leaving;
  return out;
}

ListenRequest ListenRequest::fromJSON(const json& value) {
  J::requireObject(value, "listen request");
  return ListenRequest{J::requiredString(value, "sessionID"), J::optionalString(value, "listenerID"),
                       J::optionalBool(value, "leaving")};
}

json SendRequest::toJSON() const {
  json out{{"agent", agent}, {"sessionID", sessionID}, {"text", text}};
  if (clientID) out["clientID"] = *clientID;
  if (images) {
    json list = json::array();
    // JSON has no type for raw bytes; FF D8 FF becomes the text "/9j/".
    for (const auto& image : *images) list.push_back(Base64::encode(image));
    out["images"] = std::move(list);
  }
  return out;
}

SendRequest SendRequest::fromJSON(const json& value) {
  J::requireObject(value, "send request");
  SendRequest request{J::requiredString(value, "agent"), J::requiredString(value, "sessionID"),
                      J::requiredString(value, "text"), J::optionalString(value, "clientID"), std::nullopt};
  if (std::optional<std::vector<std::string>> encoded = J::optionalStrings(value, "images")) {
    // Given a value before the loop, so an empty array reads as an empty list and not as no images
    // at all.
    request.images.emplace();
    request.images->reserve(encoded->size());
    for (const std::string& text : *encoded) {
      std::optional<std::vector<std::uint8_t>> bytes = Base64::decode(text);
      if (!bytes) throw DecodeError("\"images\": not Base64");
      request.images->push_back(std::move(*bytes));
    }
  }
  return request;
}

}  // namespace velmo
