/*
 * Converts each result record to JSON and back, with three local templates carrying the shared
 * work for arrays and nested records. A decoder first checks that it has an object, then reads its
 * keys and lets any failure throw, so no partly filled record is returned. Nested records go
 * through their own toJSON and fromJSON, and their errors pass through unchanged. The functions
 * share no state. Encoder and decoder of a record must agree on key names, since nothing else ties
 * them together.
 */
#include "VelmoShared/Remote/RemoteResults.h"

#include <nlohmann/json.hpp>

namespace velmo {
namespace J = VelmoJSON;
using nlohmann::json;

namespace {

// An empty vector becomes [] and not null, which requiredRecords needs, as it refuses null.
template <typename T>
json encodeAll(const std::vector<T>& records) {
  json out = json::array();
  for (const auto& record : records) out.push_back(record.toJSON());
  return out;
}

// A required array of records: missing, null or not an array fails, and so does any element.
template <typename T>
std::vector<T> requiredRecords(const json& object, std::string_view key) {
  // Binds to the array inside the parsed object, so the list is not copied before its elements are
  // decoded in order.
  const json& list = J::requiredArray(object, key);
  std::vector<T> out;
  out.reserve(list.size());
  for (const auto& element : list) out.push_back(T::fromJSON(element));
  return out;
}

// A missing key and a null one both leave the pointer null and end in the same error. A value that
// is present but malformed is reported by T::fromJSON instead.
template <typename T>
T requiredRecord(const json& object, std::string_view key) {
  const json* value = J::member(object, key);
  if (!value) throw DecodeError("\"" + std::string(key) + "\": missing");
  return T::fromJSON(*value);
}

}  // namespace

json RemoteHello::toJSON() const {
  // The required pairs build the object at once; the optional keys are added below only when set,
  // so an absent one is never written as null.
  json out{{"mac", mac}, {"version", version}};
  if (macID) out["macID"] = *macID;
  if (relay) out["relay"] = relay->toJSON();
  if (needsAttention) out["needsAttention"] = *needsAttention;
  if (start) out["start"] = start->toJSON();
  return out;
}

RemoteHello RemoteHello::fromJSON(const json& value) {
  J::requireObject(value, "hello");
  // The braces fill the fields by position, so this order must follow the declaration in the
  // header. They also evaluate left to right, so the first bad key is the one reported.
  return RemoteHello{J::requiredString(value, "mac"), J::requiredString(value, "version"),
                     J::optionalString(value, "macID"), J::optionalRecord<RelaySettings>(value, "relay"),
                     J::optionalBool(value, "needsAttention"), J::optionalRecord<StartOptions>(value, "start")};
}

// The double braces matter: nlohmann makes an object from a list of pairs that start with a
// string, here an object with one key.
json RemoteList::toJSON() const { return json{{"requests", encodeAll(requests)}}; }

RemoteList RemoteList::fromJSON(const json& value) {
  J::requireObject(value, "list");
  return RemoteList{requiredRecords<VelmoRequest>(value, "requests")};
}

json RemoteAnswered::toJSON() const { return json{{"request", request.toJSON()}}; }

RemoteAnswered RemoteAnswered::fromJSON(const json& value) {
  J::requireObject(value, "answered");
  return RemoteAnswered{requiredRecord<VelmoRequest>(value, "request")};
}

json RemoteEvent::toJSON() const { return json{{"seq", seq}, {"type", type}, {"request", request.toJSON()}}; }

RemoteEvent RemoteEvent::fromJSON(const json& value) {
  J::requireObject(value, "event");
  return RemoteEvent{J::requiredInt(value, "seq"), J::requiredString(value, "type"),
                     requiredRecord<VelmoRequest>(value, "request")};
}

json RemotePoll::toJSON() const {
  json out{{"cursor", cursor}, {"events", encodeAll(events)}};
  if (messages) out["messages"] = *messages;
  return out;
}

RemotePoll RemotePoll::fromJSON(const json& value) {
  J::requireObject(value, "poll");
  // The cursor is taken as sent and is not compared with the seq of the events beside it.
  return RemotePoll{J::requiredInt(value, "cursor"), requiredRecords<RemoteEvent>(value, "events"),
                    J::optionalInt(value, "messages")};
}

json RemoteConversations::toJSON() const {
  return json{{"conversations", encodeAll(conversations)}, {"version", version}};
}

RemoteConversations RemoteConversations::fromJSON(const json& value) {
  J::requireObject(value, "conversations");
  return RemoteConversations{requiredRecords<Conversation>(value, "conversations"), J::requiredInt(value, "version")};
}

json RemoteConversation::toJSON() const { return json{{"conversation", conversation.toJSON()}}; }

RemoteConversation RemoteConversation::fromJSON(const json& value) {
  J::requireObject(value, "conversation");
  return RemoteConversation{requiredRecord<Conversation>(value, "conversation")};
}

json RemoteMarkedRead::toJSON() const {
  // With no date set the result must still be {}, because a null would fail the object check in
  // fromJSON.
  json out = json::object();
  if (lastReadAt) out["lastReadAt"] = J::formatDate(*lastReadAt);
  return out;
}

RemoteMarkedRead RemoteMarkedRead::fromJSON(const json& value) {
  J::requireObject(value, "markedRead");
  return RemoteMarkedRead{J::optionalDate(value, "lastReadAt")};
}

json RemoteForgotten::toJSON() const { return json{{"forgotten", forgotten}}; }

RemoteForgotten RemoteForgotten::fromJSON(const json& value) {
  J::requireObject(value, "forgotten");
  return RemoteForgotten{J::requiredBool(value, "forgotten")};
}

// The status travels as its raw value and not as its position in the enum.
json RemoteSent::toJSON() const { return json{{"status", rawValue(status)}}; }

RemoteSent RemoteSent::fromJSON(const json& value) {
  J::requireObject(value, "sent");
  return RemoteSent{J::requiredEnum<SendStatus>(value, "status")};
}

json RemoteLiveTokensAck::toJSON() const { return json{{"stored", stored}, {"push", push}}; }

RemoteLiveTokensAck RemoteLiveTokensAck::fromJSON(const json& value) {
  J::requireObject(value, "liveTokensAck");
  return RemoteLiveTokensAck{J::requiredBool(value, "stored"), J::requiredBool(value, "push")};
}

json NoResult::toJSON() const { return json::object(); }

NoResult NoResult::fromJSON(const json& value) {
  // Only the kind of value is checked, so {} and an object with extra keys decode to equal
  // records.
  J::requireObject(value, "result");
  return NoResult{};
}

}  // namespace velmo
