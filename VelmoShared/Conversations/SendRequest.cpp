/*
 * Maps the send body to JSON and back, with images carried as text throughout: nothing is decoded
 * here, so text that is not base64 passes fromJSON.
 */
#include "VelmoShared/Conversations/SendRequest.h"

#include "VelmoShared/Coding/VelmoJSON.h"

#include <nlohmann/json.hpp>

namespace velmo {
namespace J = VelmoJSON;
using json = nlohmann::json;

json SendRequest::toJSON() const {
  json out{{"agent", agent}, {"sessionID", sessionID}, {"text", text}};
  if (clientID) out["clientID"] = *clientID;
  // An empty list counts as a value and is written as [], which keeps it distinct from no list.
  if (images) out["images"] = *images;
  return out;
}

SendRequest SendRequest::fromJSON(const json& value) {
  J::requireObject(value, "send request");
  return SendRequest{.agent = J::requiredString(value, "agent"),
                     .sessionID = J::requiredString(value, "sessionID"),
                     .text = J::requiredString(value, "text"),
                     .clientID = J::optionalString(value, "clientID"),
                     .images = J::optionalStrings(value, "images")};
}

}  // namespace velmo
