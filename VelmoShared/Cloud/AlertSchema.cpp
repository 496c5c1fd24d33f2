/*
 * Builds and takes apart the record names of requests, and holds the rules for which ids may
 * appear in them. Building and parsing apply the same Mac id and request id checks, so a name that
 * could not have been built is not accepted when read back.
 */
#include "VelmoShared/Cloud/AlertSchema.h"

#include "VelmoShared/Pairing/MacID.h"
#include "VelmoShared/Cloud/RecordName.h"

namespace velmo {

std::optional<std::string> AlertSchema::containerIdentifier() {
  // Set by the build, which checks its form.
  constexpr std::string_view configured = VELMO_CLOUD_CONTAINER;
  if (configured.empty()) return std::nullopt;
  return std::string(configured);
}

const std::set<std::string_view>& AlertSchema::Field::clear() {
  static const std::set<std::string_view> fields{agent, kind, label, createdAt};
  return fields;
}

const std::set<std::string_view>& AlertSchema::Field::all() {
  static const std::set<std::string_view> fields{agent, kind, label, createdAt, sealed};
  return fields;
}

bool AlertSchema::isValidRequestID(std::string_view id) noexcept {
  // The length is tested first, so an overlong id is refused without a scan. The plain ASCII
  // comparisons below do not depend on the locale.
  if (id.empty() || id.size() > maxRequestIDLength) return false;
  for (const char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

std::optional<std::string> AlertSchema::recordName(std::string_view macID, std::string_view requestID) {
  if (!MacID::isValid(macID) || !isValidRequestID(requestID)) return std::nullopt;
  return RecordName::join(namePrefix, {macID, requestID});
}

std::optional<AlertSchema::RequestName> AlertSchema::parse(std::string_view recordName) {
  const auto segments = RecordName::segments(recordName, namePrefix);
  // Exactly two segments are needed, so a name with an extra part is refused rather than cut
  // short.
  if (!segments || segments->size() != 2) return std::nullopt;
  const auto macID = (*segments)[0];
  const auto requestID = (*segments)[1];
  if (!MacID::isValid(macID) || !isValidRequestID(requestID)) return std::nullopt;
  return RequestName{std::string(macID), std::string(requestID)};
}

std::optional<std::string> AlertSchema::legacyRequestID(std::string_view recordName) {
  if (!recordName.starts_with(namePrefix)) return std::nullopt;
  const auto rest = recordName.substr(namePrefix.size());
  // The id check also keeps current names out: in "req.M.abc1" the rest is "M.abc1", whose dot is
  // not allowed, while "req.abc1" gives "abc1".
  if (!isValidRequestID(rest)) return std::nullopt;
  return std::string(rest);
}

}  // namespace velmo
