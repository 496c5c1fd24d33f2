/*
 * Builds and takes apart the names of reply records and makes the random ids that end them.
 * recordName and parse apply the same three checks, so what one builds the other accepts, provided
 * no valid id contains a ".".
 */
#include "VelmoShared/Cloud/ReplySchema.h"

#include "VelmoShared/Cloud/AlertSchema.h"
#include "VelmoShared/Coding/Hex.h"
#include "VelmoShared/Pairing/MacID.h"
#include "VelmoShared/Cloud/RecordName.h"
#include "VelmoShared/Crypto/SecureRandom.h"

#include <array>
#include <cstdint>

namespace velmo {

const std::set<std::string_view>& ReplySchema::Field::all() {
  // Built once on the first call, which the language makes thread-safe; the views refer to
  // constants that live as long as the program.
  static const std::set<std::string_view> fields{keyID, sealed};
  return fields;
}

std::string ReplySchema::makeRID() { return Hex::lower(SecureRandom::uuid()); }

bool ReplySchema::isValidRID(std::string_view rid) noexcept { return Hex::isLower(rid, ridLength); }

std::optional<std::string> ReplySchema::recordName(std::string_view macID, std::string_view requestID,
                                                   std::string_view rid) {
  if (!MacID::isValid(macID) || !AlertSchema::isValidRequestID(requestID) || !isValidRID(rid)) return std::nullopt;
  return RecordName::join(namePrefix, {macID, requestID, rid});
}

std::optional<ReplySchema::Name> ReplySchema::parse(std::string_view name) {
  const auto segments = RecordName::segments(name, namePrefix);
  // A legacy name splits into two segments, and a current name with a trailing "." into four,
  // because empty segments are kept.
  if (!segments || segments->size() != 3) return std::nullopt;
  const auto& p = *segments;
  if (!MacID::isValid(p[0]) || !AlertSchema::isValidRequestID(p[1]) || !isValidRID(p[2])) return std::nullopt;
  // The segments are views into `name`; the copies let the result outlive it.
  return Name{std::string(p[0]), std::string(p[1]), std::string(p[2])};
}

// The empty second segment makes the result end in ".", so one Mac id cannot match a longer one
// that begins alike.
std::string ReplySchema::prefix(std::string_view macID) { return RecordName::join(namePrefix, {macID, ""}); }

bool ReplySchema::isLegacy(std::string_view name) {
  const auto segments = RecordName::segments(name, namePrefix);
  return segments && segments->size() == 2 && AlertSchema::isValidRequestID((*segments)[0]) &&
         isValidRID((*segments)[1]);
}

}  // namespace velmo
