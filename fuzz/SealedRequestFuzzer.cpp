// Any bytes a phone may post to the LAN endpoint, under a fixed pairing key: a box opens to a
// request or fails with SealedError, and any plaintext sealed under the key opens to a request
// or fails with SealedError (no other error escapes); the request envelope decodes alike.

#include "FuzzSupport.h"

#include "VelmoShared/Remote/RemoteRequest.h"
#include "VelmoShared/Sealing/Sealed.h"
#include "VelmoShared/Coding/VelmoJSON.h"

#include <nlohmann/json.hpp>

using namespace velmo;

namespace {

constexpr const auto& key = Fuzz::pairingKey;

void open(Sealed::ByteView box) {
  try {
    const RemoteRequest request = Sealed::openRequest(box, key);
    const RemoteRequest again = Sealed::openRequest(Sealed::sealRequest(request, key), key);
    Fuzz::require(again == request, "an opened request seals and opens to itself");
  } catch (const Sealed::SealedError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fuzz::Input input(data, size);
  const std::uint8_t choice = input.byte();
  const std::string_view rest = input.rest();
  const Sealed::ByteView bytes = Sealed::utf8(rest);

  switch (choice % 3) {
    case 0:  // the bytes as the box itself
      open(bytes);
      break;
    case 1:  // the bytes as the plaintext of a box that opens
      open(Sealed::seal(bytes, key, Sealed::requestAAD(Sealed::keyID(key))));
      break;
    default:  // the bytes as the envelope's JSON
      try {
        const RemoteRequest request = RemoteRequest::fromJSON(VelmoJSON::parse(rest));
        const auto again = RemoteRequest::fromJSON(VelmoJSON::parse(VelmoJSON::encode(request.toJSON())));
        Fuzz::require(again == request, "a decoded request encodes to itself");
      } catch (const DecodeError&) {
      }
  }
  return 0;
}
