/*
 * Turns a phone's request envelope and its shared argument record into JSON and back. Encoding
 * writes an argument key just when its optional is set, and decoding reads the same key names, so
 * a key must be changed on both sides together. The envelope nests the arguments under "args" and
 * leaves their coding to RemoteArgs. A key that fails to decode throws out of the whole call, so
 * the caller gets a full request or none.
 */
#include "VelmoShared/Remote/RemoteRequest.h"

#include "VelmoShared/Coding/Base64.h"

#include <nlohmann/json.hpp>

namespace velmo {
namespace J = VelmoJSON;
using nlohmann::json;

namespace {

// An absent list gives nullopt, while an empty list gives an empty vector. One element that does
// not decode rejects the whole list instead of being skipped.
std::optional<std::vector<std::vector<std::uint8_t>>> optionalBlobs(const json& object, std::string_view key) {
  const auto texts = J::optionalStrings(object, key);
  if (!texts) return std::nullopt;
  std::vector<std::vector<std::uint8_t>> out;
  out.reserve(texts->size());
  for (const auto& text : *texts) {
    auto bytes = Base64::decode(text);
    if (!bytes) throw DecodeError("\"" + std::string(key) + "\": holds a value that is not base64");
    out.push_back(std::move(*bytes));
  }
  return out;
}

}  // namespace

json RemoteArgs::toJSON() const {
  // Starts as an object because a default json is null, which requireObject would refuse when no
  // argument is set.
  json out = json::object();
  if (state) out["state"] = *state;
  if (id) out["id"] = *id;
  if (answer) out["answer"] = answer->toJSON();
  if (cursor) out["cursor"] = *cursor;
  if (wait) out["wait"] = *wait;
  if (messages) out["messages"] = *messages;
  if (agent) out["agent"] = *agent;
  if (sessionID) out["sessionID"] = *sessionID;
  if (text) out["text"] = *text;
  if (clientID) out["clientID"] = *clientID;
  // An empty list that is set is still written, as [], which keeps it distinct from no list.
  if (images) {
    json list = json::array();
    for (const auto& image : *images) list.push_back(Base64::encode(image));
    out["images"] = std::move(list);
  }
  if (liveTokens) out["liveTokens"] = liveTokens->toJSON();
  if (upTo) out["upTo"] = J::formatDate(*upTo);
  if (folder) out["folder"] = *folder;
  return out;
}

RemoteArgs RemoteArgs::fromJSON(const json& value) {
  J::requireObject(value, "args");
  RemoteArgs args;
  args.state = J::optionalString(value, "state");
  args.id = J::optionalString(value, "id");
  args.answer = J::optionalRecord<VelmoAnswer>(value, "answer");
  args.cursor = J::optionalInt(value, "cursor");
  args.wait = J::optionalInt(value, "wait");
  args.messages = J::optionalInt(value, "messages");
  args.agent = J::optionalString(value, "agent");
  args.sessionID = J::optionalString(value, "sessionID");
  args.text = J::optionalString(value, "text");
  args.clientID = J::optionalString(value, "clientID");
  args.images = optionalBlobs(value, "images");
  args.liveTokens = J::optionalRecord<LiveTokens>(value, "liveTokens");
  args.upTo = J::optionalDate(value, "upTo");
  args.folder = J::optionalString(value, "folder");
  return args;
}

// Stores the operation's table text, so RemoteOp::markRead is held as "markRead" and both
// constructors yield the same form.
RemoteRequest::RemoteRequest(RemoteOp op, std::int64_t ts, std::string rid, RemoteArgs args)
    : RemoteRequest(std::string(rawValue(op)), ts, std::move(rid), std::move(args)) {}

RemoteRequest::RemoteRequest(std::string op, std::int64_t ts, std::string rid, RemoteArgs args)
    : op(std::move(op)), ts(ts), rid(std::move(rid)), args(std::move(args)) {}

json RemoteRequest::toJSON() const {
  return json{{"op", op}, {"ts", ts}, {"rid", rid}, {"args", args.toJSON()}};
}

RemoteRequest RemoteRequest::fromJSON(const json& value) {
  J::requireObject(value, "request");
  const json* args = J::member(value, "args");
  // Arguments in parentheses are evaluated in an unspecified order, so with several bad keys the
  // one named in the error is not fixed.
  return RemoteRequest(J::requiredString(value, "op"), J::requiredInt(value, "ts"), J::requiredString(value, "rid"),
                       args ? RemoteArgs::fromJSON(*args) : RemoteArgs{});
}

}  // namespace velmo
