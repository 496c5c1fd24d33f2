#pragma once
// The rules that every cloud database implementation applies alike: what a valid item is,
// which token a zone still accepts, and the errors it answers with.

#include "Platform/Cloud/ChangeToken.h"
#include "Platform/Cloud/CloudDatabase.h"
#include "Platform/Cloud/CloudError.h"
#include "Platform/Cloud/CloudRecord.h"
#include "Platform/Cloud/QuerySubscription.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace velmo::CloudRules {

inline constexpr std::size_t defaultPageSize = 200;

// Throws invalidArguments for an empty zone name.
void checkZoneName(std::string_view zone);
CloudError zoneNotFound(std::string_view zone);
CloudError unknownItem(std::string_view name);

// invalidArguments for a record without a name or type or with an unnamed field.
std::optional<CloudError> problem(const CloudRecord& record);
// invalidArguments for a subscription without an id, record type or zone.
std::optional<CloudError> problem(const QuerySubscription& subscription);

// Throws changeTokenExpired unless the token is from this generation of the zone and from no
// later than its last change.
void checkToken(const ChangeToken& token, std::uint64_t generation, std::uint64_t lastChange);

// Keeps only the desired fields; all of them without a set.
void keepDesired(CloudFields& fields, const std::optional<std::set<std::string>>& desiredKeys);
bool isDesired(std::string_view key, const std::optional<std::set<std::string>>& desiredKeys);

// limitExceeded when the limit does not take `bytes` in this field of the record.
std::optional<CloudError> checkFieldSize(const CloudFieldLimit& limit, std::string_view type, std::string_view name,
                                         std::string_view key, std::size_t bytes);

}  // namespace velmo::CloudRules
