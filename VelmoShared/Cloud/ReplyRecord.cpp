/*
 * Turns what the phone has to tell one Mac into named, sealed cloud records. Each factory checks
 * the key length, derives the record name from Mac id, request slot and reply id, and then seals
 * the payload, giving nothing as soon as one step refuses. The name is made before its payload is
 * sealed, so an invalid id costs no encryption. Payloads carry the reply id of their name and the
 * time in whole seconds. A message with images yields several records, the image parts ahead of
 * the send record that lists them.
 */
#include "VelmoShared/Cloud/ReplyRecord.h"

#include "VelmoShared/Conversations/ForgetPayload.h"
#include "VelmoShared/Conversations/ImageAttachment.h"
#include "VelmoShared/LiveActivity/LiveTokensPayload.h"
#include "VelmoShared/Cloud/ReplySchema.h"
#include "VelmoShared/Sealing/SealedReply.h"
#include "VelmoShared/Cloud/SendPayload.h"
#include "VelmoShared/Start/StartPayload.h"

#include <algorithm>
#include <chrono>

namespace velmo {
namespace {

// Whole seconds since 1970, rounded down, also before it.
std::int64_t unixSeconds(Date now) {
  // A plain duration_cast would cut toward zero: half a second before 1970 gives -1 here, not 0.
  return std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
}

// The record of one sealed phone payload under its slot; nothing when the name is refused or
// the sealing fails.
template <typename Payload>
std::optional<ReplyRecord> payloadRecord(const Payload& payload, std::string_view macID, Sealed::ByteView key) {
  // The slot is a constant of the payload type and takes the request id's place in the name, so it
  // has to pass the same check as a request id.
  auto name = ReplySchema::recordName(macID, Payload::requestSlot, payload.rid);
  if (!name) return std::nullopt;
  try {
    // SealedError alone becomes an empty result; other exceptions, such as a failed allocation, go
    // on to the caller.
    auto sealed = payload.seal(macID, key);
    return ReplyRecord(std::move(*name), Sealed::keyID(key), std::move(sealed));
  } catch (const Sealed::SealedError&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<ReplyRecord> ReplyRecord::make(std::string_view macID, std::string_view requestID,
                                             const VelmoAnswer& answer, Sealed::ByteView key, Date now,
                                             std::string_view rid) {
  if (key.size() != Sealed::keyBytes) return std::nullopt;
  auto name = ReplySchema::recordName(macID, requestID, rid);
  if (!name) return std::nullopt;
  // The request id goes into the sealed payload as well as into the name, so that an opened answer
  // can be compared with the record it came from.
  const ReplyPayload payload{std::string(requestID), answer, unixSeconds(now), std::string(rid)};
  try {
    auto sealed = SealedReply::seal(payload, macID, key);
    return ReplyRecord(std::move(*name), Sealed::keyID(key), std::move(sealed));
  } catch (const Sealed::SealedError&) {
    return std::nullopt;
  }
}

// Works all or nothing: the records gather in a local list that is dropped at the first refused
// name or failed sealing. An accepted image of 1,300,000 bytes gives three part records and then
// the send record, four in all.
std::optional<std::vector<ReplyRecord>> ReplyRecord::makeSendRecords(std::string_view macID, std::string_view agent,
                                                                     std::string_view sessionID, std::string_view text,
                                                                     std::span<const Sealed::Bytes> images,
                                                                     Sealed::ByteView key, Date now,
                                                                     std::string_view rid) {
  if (key.size() != Sealed::keyBytes) return std::nullopt;
  if (ImageAttachment::problem(images)) return std::nullopt;
  // Time and key id are taken once, so the message and its parts agree on both.
  const std::int64_t ts = unixSeconds(now);
  const std::string keyID = Sealed::keyID(key);
  try {
    std::vector<ReplyRecord> records;
    std::vector<ImageManifest> manifests;
    for (const auto& image : images) {
      // Size and digest describe the whole image before it is cut; the empty part list fills in
      // the loop below.
      ImageManifest manifest{{}, static_cast<std::int64_t>(image.size()), ImageManifest::digest(image)};
      // For 1,300,000 bytes the offset runs 0, 600,000, 1,200,000 and the last chunk ends at the
      // image's size with 100,000 bytes. Exactly 600,000 bytes give one chunk and no empty tail.
      for (std::size_t offset = 0; offset < image.size(); offset += ImagePart::chunkBytes) {
        const std::size_t end = std::min(image.size(), offset + ImagePart::chunkBytes);
        // Each part is a record of its own and needs its own name, hence a fresh id; the message's
        // rid travels inside the part as the link back.
        std::string partRID = ReplySchema::makeRID();
        auto name = ReplySchema::recordName(macID, ImagePart::requestSlot, partRID);
        if (!name) return std::nullopt;
        const ImagePart part(partRID, std::string(rid), ts, Sealed::Bytes(image.begin() + offset, image.begin() + end));
        records.emplace_back(std::move(*name), keyID, part.seal(macID, key));
        // A part does not store its position, so the order of this list is what tells a reader how
        // to join the chunks. The id is moved last because the name and the part are made from it.
        manifest.parts.push_back(std::move(partRID));
      }
      manifests.push_back(std::move(manifest));
    }
    // The send record comes last because its manifests are complete only after the loop, and
    // because makeSend takes the last element.
    auto name = ReplySchema::recordName(macID, SendPayload::requestSlot, rid);
    if (!name) return std::nullopt;
    const SendPayload payload(std::string(agent), std::string(sessionID), std::string(text), ts, std::string(rid),
                              std::move(manifests));
    records.emplace_back(std::move(*name), keyID, payload.seal(macID, key));
    return records;
  } catch (const Sealed::SealedError&) {
    return std::nullopt;
  }
}

std::optional<ReplyRecord> ReplyRecord::makeSend(std::string_view macID, std::string_view agent,
                                                 std::string_view sessionID, std::string_view text,
                                                 Sealed::ByteView key, Date now, std::string_view rid) {
  // Without images the loop does not run, so the list holds just the send record.
  auto records = makeSendRecords(macID, agent, sessionID, text, {}, key, now, rid);
  if (!records || records->empty()) return std::nullopt;
  return std::move(records->back());
}

std::optional<ReplyRecord> ReplyRecord::makeLiveTokens(std::string_view macID, const LiveTokens& tokens,
                                                       Sealed::ByteView key, Date now, std::string_view rid) {
  if (key.size() != Sealed::keyBytes || !tokens.isWellFormed()) return std::nullopt;
  return payloadRecord(LiveTokensPayload(tokens, unixSeconds(now), std::string(rid)), macID, key);
}

std::optional<ReplyRecord> ReplyRecord::makeStart(std::string_view macID, std::string_view agent,
                                                  std::string_view folder, std::string_view prompt,
                                                  Sealed::ByteView key, Date now, std::string_view rid) {
  // Built ahead of the checks because isWellFormed is a member of the payload and judges the very
  // strings that would be sealed.
  const StartPayload payload(std::string(agent), std::string(folder), std::string(prompt), unixSeconds(now),
                             std::string(rid));
  if (key.size() != Sealed::keyBytes || !payload.isWellFormed()) return std::nullopt;
  return payloadRecord(payload, macID, key);
}

std::optional<ReplyRecord> ReplyRecord::makeForget(std::string_view macID, std::string_view agent,
                                                   std::string_view sessionID, Sealed::ByteView key, Date now,
                                                   std::string_view rid) {
  const ForgetPayload payload(std::string(agent), std::string(sessionID), unixSeconds(now), std::string(rid));
  // The Mac id is not part of the payload; it is checked in payloadRecord when the name is made.
  if (key.size() != Sealed::keyBytes || !payload.isWellFormed()) return std::nullopt;
  return payloadRecord(payload, macID, key);
}

// The record name is not among the fields and has to be passed on separately. A missing value
// leaves its key out instead of storing an empty one, so a reader can still tell the two apart.
AlertRecord::Fields ReplyRecord::fields() const {
  AlertRecord::Fields out;
  if (keyID_) out.emplace(ReplySchema::Field::keyID, AlertFieldValue::string(*keyID_));
  if (sealed_) out.emplace(ReplySchema::Field::sealed, AlertFieldValue::bytes(*sealed_));
  return out;
}

}  // namespace velmo
