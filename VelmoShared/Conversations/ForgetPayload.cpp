/*
 * Carries a forget request through sealing: seal passes the JSON form to SealedPlaintext, and open
 * names the same slot there, so both ends must use the same macID and key. Opening does not judge
 * the form; isWellFormed is a separate call on the opened payload.
 */
#include "VelmoShared/Conversations/ForgetPayload.h"

#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/Conversations/ConversationAgent.h"
#include "VelmoShared/Conversations/ConversationMessage.h"
#include "VelmoShared/Sealing/SealedPlaintext.h"

#include <nlohmann/json.hpp>

namespace velmo {
namespace J = VelmoJSON;
using nlohmann::json;

ForgetPayload::ForgetPayload(std::string agent, std::string sessionID, std::int64_t ts, std::string rid)
    : agent(std::move(agent)), sessionID(std::move(sessionID)), ts(ts), rid(std::move(rid)) {}

bool ForgetPayload::isWellFormed() const {
  return ConversationAgent::isReadable(agent) && ConversationMessage::isValidSessionID(sessionID);
}

Sealed::Bytes ForgetPayload::seal(std::string_view macID, Sealed::ByteView key) const {
  return SealedPlaintext::sealAsReply(toJSON(), requestSlot, macID, key);
}

ForgetPayload ForgetPayload::open(Sealed::ByteView box, std::string_view macID, Sealed::ByteView key) {
  return SealedPlaintext::openAsReply<ForgetPayload>(box, macID, key, requestSlot);
}

json ForgetPayload::toJSON() const {
  return json{{"kind", kind}, {"agent", agent}, {"sessionID", sessionID}, {"ts", ts}, {"rid", rid}};
}

ForgetPayload ForgetPayload::fromJSON(const json& value) {
  J::requireObject(value, "forget payload");
  // The arguments are evaluated in no fixed order, so with several keys missing the error may name
  // any of them.
  ForgetPayload payload(J::requiredString(value, "agent"), J::requiredString(value, "sessionID"),
                        J::requiredInt(value, "ts"), J::requiredString(value, "rid"));
  // The constructor left the kind at "cnvforget"; the received one replaces it, so a different
  // kind stays visible to the receiver.
  payload.kind = J::requiredString(value, "kind");
  return payload;
}

}  // namespace velmo
