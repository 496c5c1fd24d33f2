#pragma once
// The user's private cloud database, as the alert store and the bridge use it: zones of named
// records, batch writes with a result per item, a change feed per zone read by token in pages,
// and query subscriptions. Every operation throws CloudError when the call as a whole fails;
// the failure of one item of a batch is that item's result instead.
//
// Implementations are safe to call from several threads; each call is one transaction.

#include "Platform/Cloud/ChangeToken.h"
#include "Platform/Cloud/CloudError.h"
#include "Platform/Cloud/CloudRecord.h"
#include "Platform/Cloud/QuerySubscription.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmo {

// The outcome of one item of a batch: its record name or subscription id, and its error.
struct CloudItemResult {
  std::string item;
  std::optional<CloudError> error;
  bool operator==(const CloudItemResult&) const = default;
};

struct CloudModifyResult {
  std::vector<CloudItemResult> saved;    // one per record to save, in the given order
  std::vector<CloudItemResult> deleted;  // one per name to delete, in the given order
};

struct CloudZoneChanges {
  struct Changed {
    std::string name;
    std::variant<CloudRecord, CloudError> result;
  };
  struct Deletion {
    std::string name;
    std::string type;
    bool operator==(const Deletion&) const = default;
  };

  std::vector<Changed> changed;  // the current state of each record changed since the token
  std::vector<Deletion> deleted;
  ChangeToken token;  // pass it to the next fetch
  bool moreComing = false;
};

// The most bytes that a text or bytes field may hold for the reader to take it, by record type,
// record name and field name.
using CloudFieldLimit = std::function<std::size_t(std::string_view type, std::string_view name, std::string_view key)>;

class CloudDatabase {
 public:
  virtual ~CloudDatabase() = default;

  // Creates the zone, or confirms it when it exists already.
  virtual void saveZone(std::string_view zone) = 0;

  // Saves each record whole over any copy of the same name (no change-tag check), then deletes
  // each name. Not atomic: each item succeeds or fails on its own. Per-item errors: the zone
  // is missing (zoneNotFound), a name to delete is not there (unknownItem), a record without a
  // name or type (invalidArguments).
  virtual CloudModifyResult modifyRecords(std::string_view zone, std::span<const CloudRecord> saving,
                                          std::span<const std::string> deleting) = 0;

  // One page of the zone's changes after the token (from the beginning without one), oldest
  // change first, each record with only the `desiredKeys` fields (all without a set). A record
  // with a desired field larger than `limit` allows is that change's error (limitExceeded),
  // found before the field's value is read; without a limit any size is taken. Throws
  // zoneNotFound for a missing zone and changeTokenExpired for a token the zone no longer
  // accepts, such as one from before the zone was made again.
  virtual CloudZoneChanges recordZoneChanges(std::string_view zone, const std::optional<ChangeToken>& since,
                                             const std::optional<std::set<std::string>>& desiredKeys,
                                             const CloudFieldLimit& limit) = 0;
  CloudZoneChanges recordZoneChanges(std::string_view zone, const std::optional<ChangeToken>& since,
                                     const std::optional<std::set<std::string>>& desiredKeys) {
    return recordZoneChanges(zone, since, desiredKeys, {});
  }

  // Saves each subscription over any of the same id. Per-item errors: its zone is missing
  // (zoneNotFound), it has no id or record type (invalidArguments).
  virtual std::vector<CloudItemResult> saveSubscriptions(std::span<const QuerySubscription> subscriptions) = 0;
};

}  // namespace velmo
