#pragma once
// What one sync pass must do to the request records of the zone: compares the pending requests
// with the records known to be there and gives the records to write and the names to delete.
// Pure; keeps no state.

#include "VelmoBridgeCore/Store/AlertStore.h"
#include "VelmoShared/Cloud/AlertRecord.h"
#include "VelmoShared/Requests/VelmoRequest.h"
#include "VelmoShared/Sealing/SealingKey.h"

#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

struct AlertPlan {
  std::vector<AlertRecord> save;    // in this order
  std::vector<std::string> deletions;  // in ascending order

  bool isEmpty() const noexcept { return save.empty() && deletions.empty(); }
  bool operator==(const AlertPlan&) const = default;
};

namespace AlertPlanner {

using Published = std::map<std::string, AlertStore::KeyIDs>;

// A request record of this Mac: "req." + this Mac id + "." + id, or the old form "req." + id
// for an id that the hub reported.
bool isOwn(std::string_view name, std::string_view macID, const std::set<std::string>& ownLegacyIDs);

// Writes the record of every publishable request, oldest first, that is missing or sealed to
// other keys than it should be (only the key ids are compared, never the content); a test goes
// only to its target and is dropped when that phone is not paired. Deletes this Mac's records
// that no request wants, and every old-style record of this Mac.
AlertPlan plan(std::span<const VelmoRequest> pending, const Published& published, std::span<const SealingKey> keys,
               std::string_view macID, const std::set<std::string>& ownLegacyIDs);

}  // namespace AlertPlanner

}  // namespace velmo
