/*
 * Pairs messages with the image chunks they list and turns each complete set into one outcome.
 * Storing a message or a chunk triggers collectReady(), so whichever record comes last brings
 * about the join. complete() takes the message and its chunks out of the maps before it checks
 * them, so an outcome is final either way. The methods share waiting_, parts_ and heldBytes_
 * without a lock, so calls must not overlap, and heldBytes_ must change together with parts_.
 */
#include "VelmoBridgeCore/Replies/ImageAssembly.h"

#include <ostream>

namespace velmo {
namespace {

// complete() dereferences the image list untested and relies on this check in add().
bool hasImages(const SendPayload& send) { return send.images && !send.images->empty(); }

bool isOutlived(Date at, Date now) { return now - at > ImageAssembly::lifetime; }

}  // namespace

const SendPayload& ImageAssembly::Outcome::payload() const noexcept {
  if (const Ready* ready = as<Ready>()) return ready->payload;
  return std::get<Invalid>(value).payload;
}

std::string ImageAssembly::Outcome::description() const {
  if (const Ready* ready = as<Ready>()) {
    return "ready(" + ready->payload.rid + ", " + std::to_string(ready->images.size()) + " images)";
  }
  return "invalid(" + payload().rid + ")";
}

void PrintTo(const ImageAssembly::Outcome& outcome, std::ostream* out) { *out << outcome.description(); }

std::vector<ImageAssembly::Outcome> ImageAssembly::add(SendPayload send, std::string keyID, Date now) {
  // Nothing is stored or expired here, and a waiting message of the same rid stays.
  if (!hasImages(send)) return {Outcome::ready(std::move(send), {})};
  expire(now);
  std::string rid = send.rid;
  waiting_.insert_or_assign(std::move(rid), Waiting{std::move(send), std::move(keyID), now});
  return collectReady();
}

ImageAssembly::PartAdded ImageAssembly::add(ImagePart part, std::string keyID, Date now) {
  // Expiry comes first, so an outlived chunk neither blocks its rid nor uses up the cap.
  expire(now);
  if (parts_.contains(part.rid)) return {};
  // heldBytes_ stays within the cap, so the subtraction cannot wrap. With 12,582,000 bytes held,
  // 912 more fit and 913 do not.
  if (part.data.size() > maxHeldBytes - heldBytes_) return {};
  heldBytes_ += part.data.size();
  std::string rid = part.rid;
  parts_.emplace(std::move(rid), Held{std::move(part), std::move(keyID), now});
  return {true, collectReady()};
}

std::vector<SendPayload> ImageAssembly::expire(Date now) {
  std::vector<SendPayload> givenUp;
  // The map keeps its messages in ascending rid order, the order in which they are handed out.
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    if (isOutlived(it->second.at, now)) {
      givenUp.push_back(std::move(it->second.payload));
      it = waiting_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = parts_.begin(); it != parts_.end();) {
    if (isOutlived(it->second.at, now)) {
      heldBytes_ -= it->second.part.data.size();
      it = parts_.erase(it);
    } else {
      ++it;
    }
  }
  return givenUp;
}

std::vector<ImageAssembly::Outcome> ImageAssembly::collectReady() {
  std::vector<std::string> rids;
  rids.reserve(waiting_.size());
  // complete() erases from waiting_, so the loop below runs over copied rids. One pass is enough:
  // completing a message only takes chunks away.
  for (const auto& [rid, entry] : waiting_) rids.push_back(rid);
  std::vector<Outcome> outcomes;
  for (const std::string& rid : rids) {
    if (std::optional<Outcome> outcome = complete(rid)) outcomes.push_back(std::move(*outcome));
  }
  return outcomes;
}

// The outcome of a waiting message once every chunk it lists is held; nothing while one is
// missing. A completed message leaves nothing behind, valid or not.
std::optional<ImageAssembly::Outcome> ImageAssembly::complete(const std::string& rid) {
  const auto found = waiting_.find(rid);
  const std::vector<ImageManifest>& manifests = *found->second.payload.images;
  for (const ImageManifest& manifest : manifests) {
    for (const std::string& id : manifest.parts) {
      if (!parts_.contains(id)) return std::nullopt;
    }
  }
  Waiting message = std::move(found->second);
  // This destroys the map's key, so rid must not refer to it: it is read again below.
  waiting_.erase(found);

  std::vector<Held> chunks;
  bool belongs = true;
  for (const ImageManifest& manifest : *message.payload.images) {
    for (const std::string& id : manifest.parts) {
      auto node = parts_.extract(id);
      // A part id listed twice finds its chunk taken: the message cannot be what it declares.
      if (node.empty()) {
        // The loop goes on so that the other listed chunks leave parts_ and heldBytes_ too.
        belongs = false;
        continue;
      }
      heldBytes_ -= node.mapped().part.data.size();
      const Held& held = chunks.emplace_back(std::move(node.mapped()));
      if (held.keyID != message.keyID || held.part.message != rid) belongs = false;
    }
  }
  if (!belongs) return Outcome::invalid(std::move(message.payload));

  std::vector<Sealed::Bytes> images;
  // The chunks lie in manifest order, end to end: with 2 and 3 parts, the images take chunks 0 to
  // 1 and 2 to 4.
  auto next = chunks.begin();
  for (const ImageManifest& manifest : *message.payload.images) {
    Sealed::Bytes image;
    for (std::size_t i = 0; i < manifest.parts.size(); ++i, ++next) {
      image.insert(image.end(), next->part.data.begin(), next->part.data.end());
    }
    if (static_cast<std::int64_t>(image.size()) != manifest.bytes || ImageManifest::digest(image) != manifest.sha256) {
      return Outcome::invalid(std::move(message.payload));
    }
    images.push_back(std::move(image));
  }
  return Outcome::ready(std::move(message.payload), std::move(images));
}

}  // namespace velmo
