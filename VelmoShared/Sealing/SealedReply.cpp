/*
 * Turns the phone's answer into JSON and back, sealed as a single box under one key. Both
 * directions compute the key id from the key itself, so the caller supplies only the Mac id and
 * the request id for the associated data. On opening, decryption runs before decode is entered, so
 * its errors pass through unchanged.
 */
#include "VelmoShared/Sealing/SealedReply.h"

#include "VelmoShared/Sealing/SealedPlaintext.h"

#include <nlohmann/json.hpp>

namespace velmo {
namespace J = VelmoJSON;
using nlohmann::json;

json ReplyPayload::toJSON() const { return json{{"id", id}, {"answer", answer.toJSON()}, {"ts", ts}, {"rid", rid}}; }

ReplyPayload ReplyPayload::fromJSON(const json& value) {
  J::requireObject(value, "reply");
  const json* answer = J::member(value, "answer");
  if (!answer) throw DecodeError("\"answer\": missing");
  return ReplyPayload{J::requiredString(value, "id"), VelmoAnswer::fromJSON(*answer), J::requiredInt(value, "ts"),
                      J::requiredString(value, "rid")};
}

Sealed::Bytes SealedReply::aad(std::string_view keyID, std::string_view macID, std::string_view requestID) {
  return Sealed::purposeAAD({"reply", keyID, macID, requestID});
}

Sealed::Bytes SealedReply::seal(const ReplyPayload& payload, std::string_view macID, Sealed::ByteView key,
                                std::optional<std::string_view> aadRequestID) {
  // With payload id "r1" and no aadRequestID the associated data ends in "|r1"; when another word
  // is given, open needs that word as its request id.
  return Sealed::seal(SealedPlaintext::encode(payload.toJSON()), key,
                      aad(Sealed::keyID(key), macID, aadRequestID.value_or(payload.id)));
}

ReplyPayload SealedReply::open(Sealed::ByteView box, std::string_view macID, std::string_view requestID,
                               Sealed::ByteView key) {
  return SealedPlaintext::decode<ReplyPayload>(Sealed::open(box, key, aad(Sealed::keyID(key), macID, requestID)));
}

}  // namespace velmo
