/*
 * Builds the phone's start record, seals it and opens it again. seal passes the JSON form to
 * SealedPlaintext under requestSlot and open names the same slot, so both sides must use the same
 * Mac id and key. Opening succeeds for unsuitable contents too: isWellFormed is a separate step
 * for the caller.
 */
#include "VelmoShared/Start/StartPayload.h"

#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/Sealing/SealedPlaintext.h"
#include "VelmoShared/Start/StartFolder.h"
#include "VelmoShared/Start/StartOptions.h"
#include "VelmoShared/Start/StartRequest.h"

#include <nlohmann/json.hpp>

namespace velmo {
namespace J = VelmoJSON;
using nlohmann::json;

StartPayload::StartPayload(std::string agent, std::string folder, std::string prompt, std::int64_t ts, std::string rid)
    : agent(std::move(agent)), folder(std::move(folder)), prompt(std::move(prompt)), ts(ts), rid(std::move(rid)) {}

bool StartPayload::isWellFormed() const {
  // The cleaned prompt serves only as a test and is thrown away; the field keeps the text as
  // typed. Neither kind, ts nor rid counts here.
  return StartableAgent::isSupported(agent) && StartFolder::isPlausiblePath(folder) &&
         StartPrompt::cleaned(prompt).has_value();
}

Sealed::Bytes StartPayload::seal(std::string_view macID, Sealed::ByteView key) const {
  return SealedPlaintext::sealAsReply(toJSON(), requestSlot, macID, key);
}

StartPayload StartPayload::open(Sealed::ByteView box, std::string_view macID, Sealed::ByteView key) {
  return SealedPlaintext::openAsReply<StartPayload>(box, macID, key, requestSlot);
}

json StartPayload::toJSON() const {
  return json{{"kind", kind}, {"agent", agent}, {"folder", folder}, {"prompt", prompt}, {"ts", ts}, {"rid", rid}};
}

StartPayload StartPayload::fromJSON(const json& value) {
  J::requireObject(value, "start payload");
  StartPayload payload(J::requiredString(value, "agent"), J::requiredString(value, "folder"),
                       J::requiredString(value, "prompt"), J::requiredInt(value, "ts"), J::requiredString(value, "rid"));
  // The constructor has set kind to requestSlot; overwriting it with the value read lets the
  // reader notice a record of another kind.
  payload.kind = J::requiredString(value, "kind");
  return payload;
}

}  // namespace velmo
