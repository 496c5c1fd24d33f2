/*
 * Binds an approval request to one Mac and to its own id, and leaves the list of boxes to
 * SealedArray. Sealing and opening both build the associated data through aad, once for the key id
 * in hand, so both sides must pass the same Mac id and request id.
 */
#include "VelmoShared/Sealing/SealedAlert.h"

#include "VelmoShared/Sealing/SealedPlaintext.h"
#include "VelmoShared/Requests/VelmoRequest.h"

namespace velmo {
using SealedError = Sealed::SealedError;

Sealed::Bytes SealedAlert::aad(std::string_view keyID, std::string_view macID, std::string_view requestID) {
  return Sealed::purposeAAD({"alert", keyID, macID, requestID});
}

Sealed::Bytes SealedAlert::seal(const VelmoRequest& request, std::string_view macID, std::span<const SealingKey> keys) {
  return SealedArray::seal(SealedPlaintext::encode(request.forCloud().toJSON()), keys,
                           [&](std::string_view keyID) { return aad(keyID, macID, request.id); });
}

VelmoRequest SealedAlert::open(Sealed::ByteView alert, std::string_view macID, std::string_view requestID,
                               Sealed::ByteView key) {
  auto request = SealedPlaintext::decode<VelmoRequest>(
      SealedArray::open(alert, key, [&](std::string_view keyID) { return aad(keyID, macID, requestID); }));
  // The associated data holds only the id the sealer named; the id inside the decoded JSON is
  // compared too, so no caller receives a request under another id.
  if (request.id != requestID) throw SealedError(SealedError::Code::malformed);
  return request;
}

std::optional<std::set<std::string>> SealedAlert::keyIDs(Sealed::ByteView alert) {
  const auto entries = SealedArray::entries(alert);
  if (!entries) return std::nullopt;
  std::set<std::string> ids;
  for (const auto& entry : *entries) ids.insert(entry.k);
  return ids;
}

}  // namespace velmo
