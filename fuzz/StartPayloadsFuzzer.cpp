// Any bytes a phone may leave in the cloud for this Mac under a fixed pairing key: a start or
// forget reply box, a published start-capabilities record, or a plaintext sealed for any of
// them. Each opens or fails with SealedError (no other error escapes), and what opens seals and
// opens to itself; published capabilities always keep their published form.

#include "FuzzSupport.h"

#include "VelmoShared/Conversations/ForgetPayload.h"
#include "VelmoShared/Sealing/Sealed.h"
#include "VelmoShared/Sealing/SealedArray.h"
#include "VelmoShared/Sealing/SealedReply.h"
#include "VelmoShared/Sealing/SealingKey.h"
#include "VelmoShared/Cloud/StartCapabilities.h"
#include "VelmoShared/Start/StartPayload.h"

using namespace velmo;

namespace {

constexpr std::string_view mac = "0a1b2c3d";
constexpr const auto& key = Fuzz::pairingKey;

template <typename Payload>
void openPayload(Sealed::ByteView box) {
  try {
    const Payload payload = Payload::open(box, mac, key);
    Fuzz::require(Payload::open(payload.seal(mac, key), mac, key) == payload, "an opened payload seals to itself");
    payload.isWellFormed();
  } catch (const Sealed::SealedError&) {
  }
}

void openCapabilities(Sealed::ByteView sealed) {
  try {
    const StartCapabilities opened = SealedStartCapabilities::open(sealed, mac, key);
    Fuzz::require(opened.macID == mac, "the capabilities are this Mac's");
    Fuzz::require(StartCapabilities::published(opened.options) == opened.options, "opened options are published");
    const SealingKey sealing = *SealingKey::make(key);
    const auto again = SealedStartCapabilities::open(SealedStartCapabilities::seal(opened, std::span(&sealing, 1)), mac, key);
    Fuzz::require(again == opened, "opened capabilities seal to themselves");
  } catch (const Sealed::SealedError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fuzz::Input input(data, size);
  const std::uint8_t choice = input.byte();
  const Sealed::ByteView bytes = Sealed::utf8(input.rest());
  const std::string keyID = Sealed::keyID(key);

  switch (choice % 5) {
    case 0:  // the bytes as a box of either slot
      openPayload<StartPayload>(bytes);
      openPayload<ForgetPayload>(bytes);
      break;
    case 1:  // the bytes as the plaintext of a start box that opens
      openPayload<StartPayload>(Sealed::seal(bytes, key, SealedReply::aad(keyID, mac, StartPayload::requestSlot)));
      break;
    case 2:  // the bytes as the plaintext of a forget box that opens
      openPayload<ForgetPayload>(Sealed::seal(bytes, key, SealedReply::aad(keyID, mac, ForgetPayload::requestSlot)));
      break;
    case 3:  // the bytes as the sealed field of a capabilities record
      openCapabilities(bytes);
      break;
    default: {  // the bytes as the plaintext of this key's capabilities entry
      const SealingKey sealing = *SealingKey::make(key);
      openCapabilities(SealedArray::seal(bytes, std::span(&sealing, 1),
                                         [](std::string_view k) { return SealedStartCapabilities::aad(k, mac); }));
    }
  }
  return 0;
}
