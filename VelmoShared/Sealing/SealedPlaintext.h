#pragma once
// Sealed plaintexts are JSON of the shared coder; a plaintext that does not read as the
// expected record is `malformed`. Only for the sources of the sealed containers.

#include "VelmoShared/Sealing/Sealed.h"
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

}  // namespace velmo::SealedPlaintext
