#include "VelmoBridgeCore/Bridge/AlertPlanner.h"

#include "VelmoShared/Cloud/AlertSchema.h"

#include <algorithm>

namespace velmo::AlertPlanner {

namespace {

std::set<std::string> keyIDsOf(std::span<const SealingKey> keys) {
  std::set<std::string> ids;
  for (const SealingKey& key : keys) ids.insert(key.keyID());
  return ids;
}

}  // namespace

bool isOwn(std::string_view name, std::string_view macID, const std::set<std::string>& ownLegacyIDs) {
  if (const auto parsed = AlertSchema::parse(name)) return parsed->macID == macID;
  if (const auto legacy = AlertSchema::legacyRequestID(name)) return ownLegacyIDs.contains(*legacy);
  return false;
}

AlertPlan plan(std::span<const VelmoRequest> pending, const Published& published, std::span<const SealingKey> keys,
               std::string_view macID, const std::set<std::string>& ownLegacyIDs) {
  std::vector<const VelmoRequest*> ordered;
  ordered.reserve(pending.size());
  for (const VelmoRequest& request : pending) ordered.push_back(&request);
  std::stable_sort(ordered.begin(), ordered.end(), [](const VelmoRequest* a, const VelmoRequest* b) {
    if (a->createdAt != b->createdAt) return a->createdAt < b->createdAt;
    return a->id < b->id;
  });

  AlertPlan out;
  std::set<std::string> wantedNames;
  for (const VelmoRequest* request : ordered) {
    if (!AlertRecord::isPublishable(*request)) continue;
    std::optional<std::string> name = AlertSchema::recordName(macID, request->id);
    if (!name) continue;
    const std::vector<SealingKey> sealedFor = AlertRecord::sealingKeys(*request, keys);
    // A test for a phone that is not paired is neither written nor kept.
    if (request->kind == VelmoRequest::Kind::test && sealedFor.empty()) continue;
    wantedNames.insert(*name);
    const auto listed = published.find(*name);
    if (listed != published.end() && listed->second && *listed->second == keyIDsOf(sealedFor)) continue;
    // A record that cannot be built leaves the one there alone: its name is wanted.
    if (std::optional<AlertRecord> record = AlertRecord::make(*request, keys, macID)) {
      out.save.push_back(std::move(*record));
    }
  }

  for (const auto& [name, keyIDs] : published) {
    if (const auto parsed = AlertSchema::parse(name)) {
      if (parsed->macID == macID && !wantedNames.contains(name)) out.deletions.push_back(name);
    } else if (const auto legacy = AlertSchema::legacyRequestID(name)) {
      // An old-style record of this Mac always gives way to the new one, even while pending.
      if (ownLegacyIDs.contains(*legacy)) out.deletions.push_back(name);
    }
  }
  std::sort(out.deletions.begin(), out.deletions.end());
  return out;
}

}  // namespace velmo::AlertPlanner
