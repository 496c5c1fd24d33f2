// Reply records as a phone, or anyone on the same cloud account, may leave them for this Mac:
// one or more records, split at 0xFF bytes (never part of a UTF-8 text); record n is named by
// the rid n + 1. Of each record the first byte picks its slot, the second how the rest is used:
// as the sealed box, as the plaintext of a box that opens under the right key and slot, or as
// the record's name without a box. Every record is judged, and what the gate lets through goes
// on into one image assembly.
// Promises: nothing throws; an accepted record judged again is a replay; an accepted message
// keeps the limits; the assembly never holds more than its cap, and a ready message's images
// are those its manifests declare.

#include "FuzzSupport.h"

#include "VelmoBridgeCore/Replies/ImageAssembly.h"
#include "VelmoBridgeCore/Replies/ReplyGate.h"
#include "VelmoShared/Cloud/ReplySchema.h"
#include "VelmoShared/Conversations/ConversationMessage.h"
#include "VelmoShared/Conversations/ForgetPayload.h"
#include "VelmoShared/Conversations/ImageAttachment.h"
#include "VelmoShared/LiveActivity/LiveTokensPayload.h"
#include "VelmoShared/Sealing/SealedReply.h"
#include "VelmoShared/Start/StartPayload.h"
#include "VelmoShared/Text/Text.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <string>

using namespace velmo;

namespace {

constexpr std::string_view mac = "0a1b2c3d";
// The answer slots: a request the caller does not know, and a test request with a demo card.
constexpr std::array<std::string_view, 7> slots = {SendPayload::requestSlot,       ImagePart::requestSlot,
                                                   LiveTokensPayload::requestSlot, StartPayload::requestSlot,
                                                   ForgetPayload::requestSlot,     "perm01",
                                                   "test01"};
constexpr std::size_t maxRecords = 16;
const Date now = Date(std::chrono::seconds(1'766'000'000));

bool isAccepted(const ReplyGate::Decision& decision) {
  return !decision.dropReason() && !decision.as<ReplyGate::Decision::NotMine>();
}

void checkOutcomes(const std::vector<ImageAssembly::Outcome>& outcomes) {
  for (const ImageAssembly::Outcome& outcome : outcomes) {
    const auto* ready = outcome.as<ImageAssembly::Outcome::Ready>();
    if (!ready) continue;
    const auto manifests = ready->payload.images.value_or(std::vector<ImageManifest>{});
    Fuzz::require(ready->images.size() == manifests.size(), "one image per manifest");
    for (std::size_t i = 0; i < manifests.size(); ++i) {
      Fuzz::require(ImageManifest::digest(ready->images[i]) == manifests[i].sha256, "a ready image has its digest");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Sealed::Bytes key(Fuzz::pairingKey.begin(), Fuzz::pairingKey.end());
  const std::string keyID = Sealed::keyID(key);
  VelmoRequest test;
  test.id = "test01";
  test.kind = VelmoRequest::Kind::test;
  test.target = keyID;
  test.demo = DemoCard{"claude"};

  const ReplyGate::KeyLookup keyForID = [&](std::string_view id) -> std::optional<Sealed::Bytes> {
    if (id == keyID) return key;
    return std::nullopt;
  };
  const ReplyGate::RequestLookup request = [&](std::string_view id) -> std::optional<VelmoRequest> {
    if (id == test.id) return test;
    return std::nullopt;
  };

  ReplyGate::Seen seen(4);
  ImageAssembly assembly;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t start = 0;
  for (std::size_t n = 0; n < maxRecords && start <= input.size(); ++n) {
    const std::size_t end = std::min(input.find('\xff', start), input.size());
    Fuzz::Input record(data + start, end - start);
    start = end + 1;

    const std::string_view slot = slots[record.byte() % slots.size()];
    const std::uint8_t mode = record.byte() % 3;
    const Sealed::ByteView rest = Sealed::utf8(record.rest());
    // Record n is named by the rid n + 1: "000…001", "000…002", …
    char rid[33];
    std::snprintf(rid, sizeof rid, "%032zx", n + 1);
    std::string name = *ReplySchema::recordName(mac, slot, rid);
    std::optional<Sealed::Bytes> sealed;
    if (mode == 0) {
      sealed.emplace(rest.begin(), rest.end());
    } else if (mode == 1) {
      sealed = Sealed::seal(rest, key, SealedReply::aad(keyID, mac, slot));
    } else {
      name = std::string(record.rest());
    }
    const Date at = now + std::chrono::seconds(n);

    ReplyGate::Seen before = seen;
    const ReplyGate::Decision decision = ReplyGate::evaluate(name, keyID, sealed, mac, keyForID, at, seen, request);
    if (isAccepted(decision)) {
      ReplyGate::Seen again = seen;
      Fuzz::require(ReplyGate::evaluate(name, keyID, sealed, mac, keyForID, at, again, request) ==
                        ReplyGate::Decision::drop(ReplyGate::DropReason::replayed),
                    "an accepted record judged again is a replay");
    }
    if (decision.as<ReplyGate::Decision::NotMine>()) Fuzz::require(seen == before, "not ours leaves the memory");

    if (const auto* send = decision.as<ReplyGate::Decision::Send>()) {
      Fuzz::require(Text::count(send->payload.text) <= ConversationMessage::maxSendLength, "a message's length");
      Fuzz::require(send->payload.images.value_or(std::vector<ImageManifest>{}).size() <= ImageAttachment::maxImages,
                    "a message's images");
      checkOutcomes(assembly.add(send->payload, keyID, at));
    } else if (const auto* part = decision.as<ReplyGate::Decision::Part>()) {
      checkOutcomes(assembly.add(part->part, keyID, at).outcomes);
    }
    Fuzz::require(assembly.heldBytes() <= ImageAssembly::maxHeldBytes, "the assembly keeps its cap");
  }
  assembly.expire(now + std::chrono::hours(1));
  Fuzz::require(assembly.waitingCount() == 0 && assembly.partCount() == 0 && assembly.heldBytes() == 0,
                "everything expires");
  return 0;
}
