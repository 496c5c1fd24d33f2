/*
 * Seals one plaintext separately under each distinct key id and writes the boxes as a JSON array;
 * opening parses the array, derives the id from the key, picks the matching entry and decrypts its
 * box. The aad callback gets the key id on both sides and must return the same bytes each time.
 * Parsing is all or nothing: one bad element makes the whole array unreadable, even for a key
 * whose own entry is well formed.
 */
#include "VelmoShared/Sealing/SealedArray.h"

#include "VelmoShared/Coding/Base64.h"
#include "VelmoShared/Coding/VelmoJSON.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace velmo::SealedArray {
namespace J = VelmoJSON;
using nlohmann::json;
using SealedError = Sealed::SealedError;

Entry Entry::fromJSON(const json& value) {
  J::requireObject(value, "entry");
  return Entry{J::requiredString(value, "k"), J::requiredString(value, "b")};
}

std::optional<std::vector<Entry>> entries(Sealed::ByteView sealed) {
  const auto value = J::tryParse(std::string_view(reinterpret_cast<const char*>(sealed.data()), sealed.size()));
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<Entry> out;
  out.reserve(value->size());
  try {
    for (const auto& element : *value) out.push_back(Entry::fromJSON(element));
  } catch (const DecodeError&) {
    return std::nullopt;
  }
  return out;
}

Sealed::Bytes seal(Sealed::ByteView plaintext, std::span<const SealingKey> keys, const AADForKey& aad) {
  std::vector<const SealingKey*> sorted;
  sorted.reserve(keys.size());
  for (const auto& key : keys) sorted.push_back(&key);
  // Stability matters: keys with equal ids stay in the caller's order, so the duplicate check in
  // the loop keeps the first. Ids "c", "a", "c" become "a", "c", "c" and give two entries.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const SealingKey* a, const SealingKey* b) { return a->keyID() < b->keyID(); });

  std::string out = "[";
  const std::string* previous = nullptr;
  for (const SealingKey* key : sorted) {
    if (previous && *previous == key->keyID()) continue;
    previous = &key->keyID();
    const Sealed::Bytes box = Sealed::seal(plaintext, key->key(), aad(key->keyID()));
    // More than the opening bracket means an entry is already written. Without keys the result is
    // "[]".
    if (out.size() > 1) out += ',';
    out += "{\"b\":" + J::escapedSlashesString(Base64::encode(box)) + ",\"k\":" + J::escapedSlashesString(key->keyID()) + "}";
  }
  out += ']';
  return Sealed::Bytes(out.begin(), out.end());
}

Sealed::Bytes open(Sealed::ByteView sealed, Sealed::ByteView key, const AADForKey& aad) {
  const auto all = entries(sealed);
  if (!all) throw SealedError(SealedError::Code::malformed);
  const std::string keyID = Sealed::keyID(key);
  const auto entry = std::find_if(all->begin(), all->end(), [&](const Entry& e) { return e.k == keyID; });
  if (entry == all->end()) throw SealedError(SealedError::Code::undecryptable);
  const auto box = Base64::decode(entry->b);
  if (!box) throw SealedError(SealedError::Code::undecryptable);
  return Sealed::open(*box, key, aad(keyID));
}

}  // namespace velmo::SealedArray
