#pragma once
// Sealed plaintexts are JSON of the shared coder; a plaintext that does not read as the
// expected record is `malformed`. Only for the sources of the sealed containers.

#include "VelmoShared/Sealing/Sealed.h"
#include "VelmoShared/Sealing/SealedReply.h"
#include "VelmoShared/Coding/VelmoJSON.h"

#include <nlohmann/json.hpp>

#include <string_view>

namespace velmo::SealedPlaintext {

inline Sealed::Bytes encode(const nlohmann::json& value) {
  const std::string text = VelmoJSON::encode(value);
  return Sealed::Bytes(text.begin(), text.end());
}

template <typename T>
T decode(Sealed::ByteView plaintext) {
  try {
    const std::string_view text(reinterpret_cast<const char*>(plaintext.data()), plaintext.size());
    return T::fromJSON(VelmoJSON::parse(text));
  } catch (const DecodeError&) {
    throw Sealed::SealedError(Sealed::SealedError::Code::malformed);
  } catch (const nlohmann::json::exception&) {
    throw Sealed::SealedError(Sealed::SealedError::Code::malformed);
  }
}

// The phone's payloads travel like answers: sealed under the reply purpose, with their slot
// standing for the request id.
inline Sealed::Bytes sealAsReply(const nlohmann::json& payload, std::string_view slot, std::string_view macID,
                                 Sealed::ByteView key) {
  return Sealed::seal(encode(payload), key, SealedReply::aad(Sealed::keyID(key), macID, slot));
}

// Opens a payload sealed under its own slot; a payload of another kind is `malformed`.
template <typename Payload>
Payload openAsReply(Sealed::ByteView box, std::string_view macID, Sealed::ByteView key, std::string_view kind) {
  auto payload = decode<Payload>(Sealed::open(box, key, SealedReply::aad(Sealed::keyID(key), macID, Payload::requestSlot)));
  if (payload.kind != kind) throw Sealed::SealedError(Sealed::SealedError::Code::malformed);
  return payload;
}

}  // namespace velmo::SealedPlaintext
