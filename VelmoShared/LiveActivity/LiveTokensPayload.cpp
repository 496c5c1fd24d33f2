/*
 * Wraps a token report in JSON and seals it for one Mac. Sealing and opening pass the same fixed
 * slot where an answer has its request id, so changing it on one side alone breaks the pair.
 */
#include "VelmoShared/LiveActivity/LiveTokensPayload.h"

#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/Sealing/SealedPlaintext.h"

#include <nlohmann/json.hpp>

namespace velmo {
namespace J = VelmoJSON;
using nlohmann::json;

Sealed::Bytes LiveTokensPayload::seal(std::string_view macID, Sealed::ByteView key) const {
  return SealedPlaintext::sealAsReply(toJSON(), requestSlot, macID, key);
}

LiveTokensPayload LiveTokensPayload::open(Sealed::ByteView box, std::string_view macID, Sealed::ByteView key) {
  return SealedPlaintext::openAsReply<LiveTokensPayload>(box, macID, key, requestSlot);
}

json LiveTokensPayload::toJSON() const {
  return json{{"kind", kind}, {"tokens", tokens.toJSON()}, {"ts", ts}, {"rid", rid}};
}

LiveTokensPayload LiveTokensPayload::fromJSON(const json& value) {
  J::requireObject(value, "live tokens payload");
  const json* tokens = J::member(value, "tokens");
  if (!tokens) throw DecodeError("\"tokens\": missing");
  LiveTokensPayload payload(LiveTokens::fromJSON(*tokens), J::requiredInt(value, "ts"), J::requiredString(value, "rid"));
  // The constructor leaves kind at its default, so the value read replaces it here; a different
  // kind is kept, not refused.
  payload.kind = J::requiredString(value, "kind");
  return payload;
}

}  // namespace velmo
