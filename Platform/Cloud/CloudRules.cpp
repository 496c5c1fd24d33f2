/*
 * Holds the checks and error makers, without any state of their own. Functions named for a call's
 * arguments, checkZoneName() and checkToken(), throw and so end the whole call, while problem()
 * and checkFieldSize() return the error so that it can become one item's result. zoneNotFound()
 * and unknownItem() only build an error and leave it to the caller to throw or store it.
 */
#include "Platform/Cloud/CloudRules.h"

namespace velmo::CloudRules {

void checkZoneName(std::string_view zone) {
  if (zone.empty()) throw CloudError(CloudErrorCode::invalidArguments, "zone name is empty");
}

CloudError zoneNotFound(std::string_view zone) {
  return CloudError(CloudErrorCode::zoneNotFound, "zone not found: " + std::string(zone));
}

CloudError unknownItem(std::string_view name) {
  return CloudError(CloudErrorCode::unknownItem, "record not found: " + std::string(name));
}

// Reports just the first problem met. Whether the zone exists is left to the database, which alone
// knows its zones.
std::optional<CloudError> problem(const CloudRecord& record) {
  if (record.name.empty()) return CloudError(CloudErrorCode::invalidArguments, "record name is empty");
  if (record.type.empty()) return CloudError(CloudErrorCode::invalidArguments, "record type is empty");
  for (const auto& [key, value] : record.fields) {
    if (key.empty()) return CloudError(CloudErrorCode::invalidArguments, "field name is empty");
  }
  return std::nullopt;
}

std::optional<CloudError> problem(const QuerySubscription& subscription) {
  if (subscription.subscriptionID.empty()) {
    return CloudError(CloudErrorCode::invalidArguments, "subscription id is empty");
  }
  if (subscription.recordType.empty() || subscription.zone.empty()) {
    return CloudError(CloudErrorCode::invalidArguments, "subscription has no record type or zone");
  }
  return std::nullopt;
}

void checkToken(const ChangeToken& token, std::uint64_t generation, std::uint64_t lastChange) {
  // With generation 4 and last change 10, token (4, 10) passes and simply has nothing newer to
  // read, while (4, 11) and (3, 5) are expired.
  if (token.generation() != generation || token.change() > lastChange) {
    throw CloudError(CloudErrorCode::changeTokenExpired, "change token expired");
  }
}

void keepDesired(CloudFields& fields, const std::optional<std::set<std::string>>& desiredKeys) {
  // No set keeps everything, but an empty set removes every field.
  if (!desiredKeys) return;
  std::erase_if(fields, [&](const auto& field) { return !isDesired(field.first, desiredKeys); });
}

bool isDesired(std::string_view key, const std::optional<std::set<std::string>>& desiredKeys) {
  // The set has no transparent comparator, so the lookup needs a std::string.
  return !desiredKeys || desiredKeys->contains(std::string(key));
}

std::optional<CloudError> checkFieldSize(const CloudFieldLimit& limit, std::string_view type, std::string_view name,
                                         std::string_view key, std::size_t bytes) {
  // An empty std::function would throw when called, so it is taken as no limit.
  if (!limit) return std::nullopt;
  const std::size_t most = limit(type, name, key);
  // The limit itself is still allowed: a limit of 100 takes 100 bytes and refuses 101.
  if (bytes <= most) return std::nullopt;
  return CloudError(CloudErrorCode::limitExceeded, "field " + std::string(key) + " of " + std::string(name) +
                                                       " holds " + std::to_string(bytes) + " bytes, more than " +
                                                       std::to_string(most));
}

}  // namespace velmo::CloudRules
