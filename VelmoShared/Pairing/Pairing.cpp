/*
 * Turns a pairing record into JSON and back, with the raw key bytes carried as base64 text.
 * fromJSON checks the members in turn and throws at the first bad one, so no half-filled Pairing
 * gets out.
 */
#include "VelmoShared/Pairing/Pairing.h"

#include "VelmoShared/Coding/Base64.h"

#include <nlohmann/json.hpp>

#include <ostream>

namespace velmo {

nlohmann::json Pairing::toJSON() const {
  return nlohmann::json{{"id", id}, {"name", name}, {"key", Base64::encode(key)}, {"createdAt", VelmoJSON::formatDate(createdAt)}};
}

Pairing Pairing::fromJSON(const nlohmann::json& value) {
  VelmoJSON::requireObject(value, "pairing");
  Pairing pairing;
  pairing.id = VelmoJSON::requiredString(value, "id");
  pairing.name = VelmoJSON::requiredString(value, "name");
  auto key = Base64::decode(VelmoJSON::requiredString(value, "key"));
  if (!key) throw DecodeError("\"key\": not base64");
  // Neither the key's length nor its match with the id is checked here; PairingStore::pairing does
  // that on lookup.
  pairing.key = std::move(*key);
  pairing.createdAt = VelmoJSON::requiredDate(value, "createdAt");
  return pairing;
}

std::string Pairing::description() const { return "Pairing(id: " + id + ", name: " + name + ")"; }

std::ostream& operator<<(std::ostream& out, const Pairing& pairing) { return out << pairing.description(); }

}  // namespace velmo
