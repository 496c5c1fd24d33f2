/*
 * Reads the key id from a request body and puts a test or demo request for that phone into the
 * store. Both senders look the key id up in the pairings first, so a failed lookup leaves the
 * store untouched.
 */
#include "VelmoCore/RequestStore/TestRequests.h"

#include "VelmoShared/Pairing/PairingStore.h"
#include "VelmoCore/RequestStore/RequestStore.h"
#include "VelmoCore/Risk/RiskClassifier.h"

#include <nlohmann/json.hpp>

namespace velmo {

TestNotificationRequest TestNotificationRequest::fromJSON(const nlohmann::json& value) {
  // The object check comes first, so the key lookup below only ever sees an object.
  VelmoJSON::requireObject(value, "test request");
  return TestNotificationRequest{VelmoJSON::requiredString(value, "keyID")};
}

namespace TestNotification {

std::string detail(std::string_view macName, std::string_view deviceName) {
  std::string text = "From ";
  text += macName;
  text += " to ";
  text += deviceName;
  return text;
}

std::optional<VelmoRequest> send(RequestStore& store, std::string_view keyID, const PairingStore& pairings,
                                 std::string_view macName) {
  const std::optional<Pairing> phone = pairings.pairing(keyID);
  if (!phone) return std::nullopt;
  return store.createTest(std::string(keyID), title, detail(macName, phone->name), lifetime);
}

}  // namespace TestNotification

namespace DemoRequest {

std::optional<VelmoRequest> send(RequestStore& store, std::string_view keyID, const PairingStore& pairings) {
  if (!pairings.pairing(keyID)) return std::nullopt;
  // The command is text for the card and for the classifier, which grades it here; nothing on this
  // path runs it.
  return store.createDemo(std::string(keyID), DemoCard{std::string(agent)}, title, command, std::string(cwd),
                          RiskClassifier::classify(command), lifetime);
}

}  // namespace DemoRequest
}  // namespace velmo
