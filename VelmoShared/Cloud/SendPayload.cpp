/*
 * Converts a message and its image chunks to JSON and back, and seals that JSON in the form of a
 * reply. ImageManifest ties the two together: it lists the chunks' ids in byte order with the size
 * and digest of the joined image. Decoding a manifest checks that the keys are there with the
 * right types, while isWellFormed judges the values, so a decoded manifest still needs that call.
 */
#include "VelmoShared/Cloud/SendPayload.h"

#include "VelmoShared/Coding/Base64.h"
#include "VelmoShared/Crypto/Crypto.h"
#include "VelmoShared/Coding/Hex.h"
#include "VelmoShared/Conversations/ImageAttachment.h"
#include "VelmoShared/Cloud/ReplySchema.h"
#include "VelmoShared/Sealing/SealedPlaintext.h"
#include "VelmoShared/Sealing/SealedReply.h"

#include <nlohmann/json.hpp>

#include <set>

namespace velmo {
namespace J = VelmoJSON;
using nlohmann::json;
using Code = Sealed::SealedError::Code;

using SealedPlaintext::openAsReply;
using SealedPlaintext::sealAsReply;

std::string ImageManifest::digest(Sealed::ByteView image) { return Hex::lower(Crypto::sha256(image)); }

bool ImageManifest::isWellFormed() const {
  // The range check comes first because the size may be read from JSON; near the integer limit the
  // sum below would overflow.
  if (bytes < 1 || bytes > static_cast<std::int64_t>(ImageAttachment::maxBytes)) return false;
  const auto chunk = static_cast<std::int64_t>(ImagePart::chunkBytes);
  // Division rounded up: 600,000 bytes need 1,199,999 / 600,000 = 1 part, 600,001 bytes need 2.
  if (static_cast<std::int64_t>(parts.size()) != (bytes + chunk - 1) / chunk) return false;
  std::set<std::string_view> seen;
  for (const auto& part : parts) {
    // insert reports false for an id already seen; a repeated part would put the same bytes into
    // the image twice.
    if (!ReplySchema::isValidRID(part) || !seen.insert(part).second) return false;
  }
  return Hex::isLower(sha256, 64);
}

json ImageManifest::toJSON() const { return json{{"parts", parts}, {"bytes", bytes}, {"sha256", sha256}}; }

ImageManifest ImageManifest::fromJSON(const json& value) {
  J::requireObject(value, "image manifest");
  return ImageManifest{J::requiredStrings(value, "parts"), J::requiredInt(value, "bytes"),
                       J::requiredString(value, "sha256")};
}

SendPayload::SendPayload(std::string agent, std::string sessionID, std::string text, std::int64_t ts, std::string rid,
                         std::vector<ImageManifest> images)
    : agent(std::move(agent)), sessionID(std::move(sessionID)), text(std::move(text)), ts(ts), rid(std::move(rid)) {
  // The bare name is the parameter, `this->images` the field. Leaving the field unset for an empty
  // list keeps "images" out of the JSON.
  if (!images.empty()) this->images = std::move(images);
}

Sealed::Bytes SendPayload::seal(std::string_view macID, Sealed::ByteView key) const {
  // The fixed slot stands where an answer has its request id, as it does in the record name.
  return sealAsReply(toJSON(), requestSlot, macID, key);
}

SendPayload SendPayload::open(Sealed::ByteView box, std::string_view macID, Sealed::ByteView key) {
  return openAsReply<SendPayload>(box, macID, key, "send");
}

json SendPayload::toJSON() const {
  json out{{"kind", kind}, {"agent", agent}, {"sessionID", sessionID}, {"text", text}, {"ts", ts}, {"rid", rid}};
  if (images) {
    json list = json::array();
    for (const auto& image : *images) list.push_back(image.toJSON());
    out["images"] = std::move(list);
  }
  return out;
}

SendPayload SendPayload::fromJSON(const json& value) {
  J::requireObject(value, "send payload");
  SendPayload payload(J::requiredString(value, "agent"), J::requiredString(value, "sessionID"),
                      J::requiredString(value, "text"), J::requiredInt(value, "ts"), J::requiredString(value, "rid"));
  payload.kind = J::requiredString(value, "kind");
  // The field is filled directly, not through the constructor, so an "images" of [] stays an empty
  // list and is written back as it was read.
  if (const json* list = J::member(value, "images")) {
    if (!list->is_array()) throw DecodeError("\"images\": not an array");
    payload.images.emplace();
    for (const auto& image : *list) payload.images->push_back(ImageManifest::fromJSON(image));
  }
  return payload;
}

ImagePart::ImagePart(std::string rid, std::string message, std::int64_t ts, Sealed::Bytes data)
    : rid(std::move(rid)), message(std::move(message)), ts(ts), data(std::move(data)) {}

Sealed::Bytes ImagePart::seal(std::string_view macID, Sealed::ByteView key) const {
  return sealAsReply(toJSON(), requestSlot, macID, key);
}

ImagePart ImagePart::open(Sealed::ByteView box, std::string_view macID, Sealed::ByteView key) {
  return openAsReply<ImagePart>(box, macID, key, "part");
}

json ImagePart::toJSON() const {
  // Base64 adds a third: a full chunk of 600,000 bytes becomes 800,000 characters before sealing.
  return json{{"kind", kind}, {"rid", rid}, {"message", message}, {"ts", ts}, {"data", Base64::encode(data)}};
}

ImagePart ImagePart::fromJSON(const json& value) {
  J::requireObject(value, "image part");
  auto data = Base64::decode(J::requiredString(value, "data"));
  if (!data) throw DecodeError("\"data\": not base64");
  ImagePart part(J::requiredString(value, "rid"), J::requiredString(value, "message"), J::requiredInt(value, "ts"),
                 std::move(*data));
  // Replaces the constructor's "part" with the word read, so a different kind stays visible to the
  // caller.
  part.kind = J::requiredString(value, "kind");
  return part;
}

}  // namespace velmo
