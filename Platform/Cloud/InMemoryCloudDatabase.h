#pragma once
// A cloud database in process memory, for tests: the same behaviour as the file-backed one,
// plus the user's side of the zone (deleting it, reading the subscriptions) and failures on
// demand.

#include "Platform/Cloud/CloudDatabase.h"
#include "Platform/Cloud/CloudRules.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

namespace velmo {

class InMemoryCloudDatabase final : public CloudDatabase {
 public:
  enum class Operation { saveZone, modifyRecords, recordZoneChanges, saveSubscriptions };

  // At most `pageSize` changes per fetch (at least one).
  explicit InMemoryCloudDatabase(std::size_t pageSize = CloudRules::defaultPageSize);

  void saveZone(std::string_view zone) override;
  CloudModifyResult modifyRecords(std::string_view zone, std::span<const CloudRecord> saving,
                                  std::span<const std::string> deleting) override;
  using CloudDatabase::recordZoneChanges;
  CloudZoneChanges recordZoneChanges(std::string_view zone, const std::optional<ChangeToken>& since,
                                     const std::optional<std::set<std::string>>& desiredKeys,
                                     const CloudFieldLimit& limit) override;
  std::vector<CloudItemResult> saveSubscriptions(std::span<const QuerySubscription> subscriptions) override;

  // Removes the zone with its records and subscriptions, as the user can; zoneNotFound when
  // there is none.
  void deleteZone(std::string_view zone);
  // By id.
  std::vector<QuerySubscription> subscriptions() const;

  // The next call of the operation throws this error and changes nothing; queued in order.
  void failNext(Operation operation, CloudError error);
  // The next result for this item (a record saved, deleted or fetched, a subscription saved)
  // is this error, and the item is left as it was; queued in order.
  void failItem(std::string item, CloudError error);
  // Calls of the operation so far, failed ones included.
  std::size_t calls(Operation operation) const;

 private:
  struct Entry {
    std::string type;
    CloudFields fields;
    std::uint64_t change = 0;
    bool deleted = false;
  };
  struct Zone {
    std::uint64_t generation = 0;
    std::uint64_t lastChange = 0;
    std::map<std::string, Entry, std::less<>> records;
  };

  void begin(Operation operation);  // counts the call and throws an injected failure
  std::optional<CloudError> takeItemFailure(std::string_view item);
  Zone* findZone(std::string_view zone);
  static std::optional<CloudError> firstOversized(const std::string& name, const Entry& entry,
                                                  const std::optional<std::set<std::string>>& desiredKeys,
                                                  const CloudFieldLimit& limit);

  const std::size_t pageSize_;
  mutable std::mutex mutex_;
  std::map<std::string, Zone, std::less<>> zones_;
  std::map<std::string, QuerySubscription, std::less<>> subscriptions_;
  std::uint64_t nextGeneration_ = 1;
  std::map<Operation, std::deque<CloudError>> failures_;
  std::map<std::string, std::deque<CloudError>, std::less<>> itemFailures_;
  std::map<Operation, std::size_t> calls_;
};

}  // namespace velmo
