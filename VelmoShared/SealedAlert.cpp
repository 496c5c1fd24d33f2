/*
 * Seals one request separately for each paired key and packs the boxes into a single JSON array,
 * then finds and opens the box that belongs to a given key. Sealing encodes the cloud form once
 * and encrypts that same plaintext per key, with associated data that names the key, the Mac and
 * the request. Opening recomputes the key id from the key, picks the matching entry and rebuilds
 * the same associated data, so both sides must pass identical ids. No state is kept between calls.
 */
#include "VelmoShared/SealedAlert.h"

#include "VelmoShared/Base64.h"
#include "VelmoShared/SealedPlaintext.h"
#include "VelmoShared/VelmoRequest.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>

namespace velmo {
namespace J = VelmoJSON;
using nlohmann::json;
using SealedError = Sealed::SealedError;

namespace {

// A JSON string as an encoder writes it that escapes "/". The shared encoder never writes
// "\/" and "/" is part of no other escape, so each "/" of its output is a literal one.
std::string escapedSlashesString(std::string_view text) {
  // Quotes and other escapes are done by the shared encoder first; the loop then only adds a
  // backslash before each slash, so the base64 text a/b becomes a\/b.
  const std::string plain = J::encode(json(std::string(text)));
  std::string out;
  out.reserve(plain.size() + plain.size() / 8);
  for (const char c : plain) {
    if (c == '/') out += '\\';
    out += c;
  }
  return out;
}

std::optional<std::vector<SealedAlert::Entry>> decodeEntries(Sealed::ByteView alert) {
  const auto value = J::tryParse(std::string_view(reinterpret_cast<const char*>(alert.data()), alert.size()));
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<SealedAlert::Entry> entries;
  entries.reserve(value->size());
  try {
    // One bad entry rejects the whole array, so callers never work with a partial list.
    for (const auto& element : *value) entries.push_back(SealedAlert::Entry::fromJSON(element));
  } catch (const DecodeError&) {
    return std::nullopt;
  }
  return entries;
}

}  // namespace

SealedAlert::Entry SealedAlert::Entry::fromJSON(const json& value) {
  J::requireObject(value, "entry");
  return Entry{J::requiredString(value, "k"), J::requiredString(value, "b")};
}

Sealed::Bytes SealedAlert::aad(std::string_view keyID, std::string_view macID, std::string_view requestID) {
  return Sealed::purposeAAD({"alert", keyID, macID, requestID});
}

Sealed::Bytes SealedAlert::seal(const VelmoRequest& request, std::string_view macID, std::span<const SealingKey> keys) {
  const Sealed::Bytes plaintext = SealedPlaintext::encode(request.forCloud().toJSON());

  std::vector<const SealingKey*> sorted;
  sorted.reserve(keys.size());
  for (const auto& key : keys) sorted.push_back(&key);
  // Sorting puts equal key ids side by side, which lets the loop below drop duplicates by looking
  // at the previous id alone. It sorts pointers, leaving the caller's span in its order.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const SealingKey* a, const SealingKey* b) { return a->keyID() < b->keyID(); });

  std::string out = "[";
  const std::string* previous = nullptr;
  for (const SealingKey* key : sorted) {
    // Of several keys with one id, the first in the caller's order wins (the sort is stable).
    if (previous && *previous == key->keyID()) continue;
    previous = &key->keyID();
    // Each box is bound to its own key id, so the associated data is rebuilt in every round.
    const Sealed::Bytes box = Sealed::seal(plaintext, key->key(), aad(key->keyID(), macID, request.id));
    // out holds just "[" until the first entry is written, so a length above 1 means a comma is
    // due. Without keys the result is "[]".
    if (out.size() > 1) out += ',';
    out += "{\"b\":" + escapedSlashesString(Base64::encode(box)) + ",\"k\":" + escapedSlashesString(key->keyID()) + "}";
  }
  out += ']';
  return Sealed::Bytes(out.begin(), out.end());
}

VelmoRequest SealedAlert::open(Sealed::ByteView alert, std::string_view macID, std::string_view requestID,
                               Sealed::ByteView key) {
  const auto entries = decodeEntries(alert);
  if (!entries) throw SealedError(SealedError::Code::malformed);
  const std::string keyID = Sealed::keyID(key);
  const auto entry = std::find_if(entries->begin(), entries->end(), [&](const Entry& e) { return e.k == keyID; });
  // An alert without an entry for this key gives the same error as a box that fails to open, while
  // bytes that are no entry array count as malformed.
  if (entry == entries->end()) throw SealedError(SealedError::Code::undecryptable);
  const auto box = Base64::decode(entry->b);
  if (!box) throw SealedError(SealedError::Code::undecryptable);
  auto request = SealedPlaintext::decode<VelmoRequest>(Sealed::open(*box, key, aad(keyID, macID, requestID)));
  // The associated data proves which id the box was sealed for; this compares the id inside the
  // plaintext as well.
  if (request.id != requestID) throw SealedError(SealedError::Code::malformed);
  return request;
}

std::optional<std::set<std::string>> SealedAlert::keyIDs(Sealed::ByteView alert) {
  const auto entries = decodeEntries(alert);
  if (!entries) return std::nullopt;
  std::set<std::string> ids;
  for (const auto& entry : *entries) ids.insert(entry.k);
  return ids;
}

}  // namespace velmo
