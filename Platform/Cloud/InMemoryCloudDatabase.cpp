/*
 * Keeps zones, records and subscriptions in maps behind one mutex. The four CloudDatabase
 * operations lock it and then call begin(), which counts the call and may throw a queued failure
 * before any stored data changes. Each successful save or deletion stamps the record with the
 * zone's next change number, and recordZoneChanges() selects, sorts and pages by that number. The
 * private helpers do not lock, so they must be called with the mutex held.
 */
#include "Platform/Cloud/InMemoryCloudDatabase.h"

#include <algorithm>

namespace velmo {

// A page holds at least one change; with 0 the fetch would call back() on an empty list.
InMemoryCloudDatabase::InMemoryCloudDatabase(std::size_t pageSize) : pageSize_(std::max<std::size_t>(pageSize, 1)) {}

void InMemoryCloudDatabase::begin(Operation operation) {
  ++calls_[operation];
  auto& queue = failures_[operation];
  if (queue.empty()) return;
  // Copied before pop_front() destroys the queued one. The failure is used up, so the following
  // call goes through unless another is queued.
  CloudError error = queue.front();
  queue.pop_front();
  throw error;
}

std::optional<CloudError> InMemoryCloudDatabase::takeItemFailure(std::string_view item) {
  const auto it = itemFailures_.find(item);
  if (it == itemFailures_.end() || it->second.empty()) return std::nullopt;
  CloudError error = it->second.front();
  it->second.pop_front();
  return error;
}

// The pointer stays good while other zones come and go, as map nodes do not move, but not after
// this zone is erased.
InMemoryCloudDatabase::Zone* InMemoryCloudDatabase::findZone(std::string_view zone) {
  const auto it = zones_.find(zone);
  return it == zones_.end() ? nullptr : &it->second;
}

void InMemoryCloudDatabase::saveZone(std::string_view zone) {
  const std::lock_guard lock(mutex_);
  begin(Operation::saveZone);
  CloudRules::checkZoneName(zone);
  // An existing zone keeps its generation and records, so tokens already handed out stay valid.
  if (findZone(zone)) return;
  // Generations are not reused: a zone made as 1, deleted and made again gets a higher number,
  // which expires its old tokens. Counting starts at 1, so a sync token, with generation 0,
  // matches no zone.
  zones_.emplace(std::string(zone), Zone{nextGeneration_++, 0, {}});
}

CloudModifyResult InMemoryCloudDatabase::modifyRecords(std::string_view zone, std::span<const CloudRecord> saving,
                                                       std::span<const std::string> deleting) {
  const std::lock_guard lock(mutex_);
  begin(Operation::modifyRecords);
  CloudRules::checkZoneName(zone);
  Zone* target = findZone(zone);
  CloudModifyResult result;
  for (const auto& record : saving) {
    // An injected failure comes before the real checks and is used up even if the record is
    // invalid.
    std::optional<CloudError> error = takeItemFailure(record.name);
    if (!error) error = CloudRules::problem(record);
    // A missing zone becomes the error of each item instead of ending the call. It also guards the
    // use of target below.
    if (!error && !target) error = CloudRules::zoneNotFound(zone);
    if (!error) {
      auto& entry = target->records[record.name];
      // Replaces the whole entry, which also revives a deleted record. From last change 5, saving
      // A, B, A leaves B at 7 and A at 8, so the feed shows A once, after B.
      entry = Entry{record.type, record.fields, ++target->lastChange, false};
    }
    result.saved.push_back({record.name, std::move(error)});
  }
  for (const auto& name : deleting) {
    std::optional<CloudError> error = takeItemFailure(name);
    if (!error && !target) error = CloudRules::zoneNotFound(zone);
    if (!error) {
      const auto it = target->records.find(name);
      // Deleted records stay in the map, so a second deletion must be caught by the flag.
      if (it == target->records.end() || it->second.deleted) {
        error = CloudRules::unknownItem(name);
      } else {
        // The entry remains as a marker with its type, so that later fetches can report the
        // deletion; only the fields are dropped.
        it->second.fields.clear();
        it->second.deleted = true;
        it->second.change = ++target->lastChange;
      }
    }
    result.deleted.push_back({name, std::move(error)});
  }
  return result;
}

namespace {

std::size_t sizeOf(const CloudValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return text->size();
  if (const auto* bytes = std::get_if<CloudBytes>(&value)) return bytes->size();
  // Dates count as 0 bytes, so no limit refuses them.
  return 0;
}

}  // namespace

std::optional<CloudError> InMemoryCloudDatabase::firstOversized(const std::string& name, const Entry& entry,
                                                                const std::optional<std::set<std::string>>& desiredKeys,
                                                                const CloudFieldLimit& limit) {
  for (const auto& [key, value] : entry.fields) {
    // A large field that was not asked for does not fail the record.
    if (!CloudRules::isDesired(key, desiredKeys)) continue;
    if (auto error = CloudRules::checkFieldSize(limit, entry.type, name, key, sizeOf(value))) return error;
  }
  return std::nullopt;
}

CloudZoneChanges InMemoryCloudDatabase::recordZoneChanges(std::string_view zone,
                                                          const std::optional<ChangeToken>& since,
                                                          const std::optional<std::set<std::string>>& desiredKeys,
                                                          const CloudFieldLimit& limit) {
  const std::lock_guard lock(mutex_);
  begin(Operation::recordZoneChanges);
  CloudRules::checkZoneName(zone);
  const Zone* source = findZone(zone);
  if (!source) throw CloudRules::zoneNotFound(zone);
  if (since) CloudRules::checkToken(*since, source->generation, source->lastChange);
  const std::uint64_t after = since ? since->change() : 0;

  // Pointers into the zone's map avoid copying records that fall outside the page. They hold
  // because the mutex is kept and no record changes during the fetch.
  std::vector<std::pair<const std::string*, const Entry*>> newer;
  for (const auto& [name, entry] : source->records) {
    if (entry.change > after) newer.emplace_back(&name, &entry);
  }
  // Change numbers are unique within a zone, so the order is definite and a page can be cut at any
  // point without losing an entry.
  std::sort(newer.begin(), newer.end(), [](const auto& a, const auto& b) { return a.second->change < b.second->change; });

  CloudZoneChanges changes{{}, {}, ChangeToken(source->generation, source->lastChange), newer.size() > pageSize_};
  // With page size 2 and changes 3, 5 and 8, the first page ends at 5 and its token says 5; the
  // next fetch takes what is above 5, returns 8 and clears moreComing.
  if (changes.moreComing) {
    newer.resize(pageSize_);
    changes.token = ChangeToken(source->generation, newer.back().second->change);
  }
  for (const auto& [name, entry] : newer) {
    // Deletions are handled first, so they leave an injected failure for the item in its queue.
    if (entry->deleted) {
      changes.deleted.push_back({*name, entry->type});
    } else if (auto error = takeItemFailure(*name)) {
      // The token still moves past a failed record, so a fetch from the new token does not bring
      // it again until it changes.
      changes.changed.push_back({*name, std::move(*error)});
    } else if (auto oversized = firstOversized(*name, *entry, desiredKeys, limit)) {
      changes.changed.push_back({*name, std::move(*oversized)});
    } else {
      CloudRecord record{*name, entry->type, entry->fields};
      CloudRules::keepDesired(record.fields, desiredKeys);
      changes.changed.push_back({*name, std::move(record)});
    }
  }
  return changes;
}

std::vector<CloudItemResult> InMemoryCloudDatabase::saveSubscriptions(std::span<const QuerySubscription> subscriptions) {
  const std::lock_guard lock(mutex_);
  begin(Operation::saveSubscriptions);
  std::vector<CloudItemResult> results;
  for (const auto& subscription : subscriptions) {
    std::optional<CloudError> error = takeItemFailure(subscription.subscriptionID);
    if (!error) error = CloudRules::problem(subscription);
    if (!error && !findZone(subscription.zone)) error = CloudRules::zoneNotFound(subscription.zone);
    // Stored only when every check passed; after an error, an earlier subscription with this id
    // stays in place.
    if (!error) subscriptions_.insert_or_assign(subscription.subscriptionID, subscription);
    results.push_back({subscription.subscriptionID, std::move(error)});
  }
  return results;
}

// Does not go through begin(), so it is neither counted nor open to injected failures.
void InMemoryCloudDatabase::deleteZone(std::string_view zone) {
  const std::lock_guard lock(mutex_);
  const auto it = zones_.find(zone);
  if (it == zones_.end()) throw CloudRules::zoneNotFound(zone);
  zones_.erase(it);
  std::erase_if(subscriptions_, [&](const auto& entry) { return entry.second.zone == zone; });
}

std::vector<QuerySubscription> InMemoryCloudDatabase::subscriptions() const {
  const std::lock_guard lock(mutex_);
  std::vector<QuerySubscription> out;
  for (const auto& [id, subscription] : subscriptions_) out.push_back(subscription);
  return out;
}

void InMemoryCloudDatabase::failNext(Operation operation, CloudError error) {
  const std::lock_guard lock(mutex_);
  failures_[operation].push_back(std::move(error));
}

// Queues go by item name alone, so whichever operation meets the name first takes the failure, in
// whatever zone.
void InMemoryCloudDatabase::failItem(std::string item, CloudError error) {
  const std::lock_guard lock(mutex_);
  itemFailures_[std::move(item)].push_back(std::move(error));
}

std::size_t InMemoryCloudDatabase::calls(Operation operation) const {
  const std::lock_guard lock(mutex_);
  // Uses find() because operator[] would insert and is not available in a const method; an
  // operation not yet called gives 0.
  const auto it = calls_.find(operation);
  return it == calls_.end() ? 0 : it->second;
}

}  // namespace velmo
