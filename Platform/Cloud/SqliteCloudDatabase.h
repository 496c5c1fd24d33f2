#pragma once
// The cloud database in a SQLite file, standing for the user's private cloud database on this
// machine. Several processes (the bridge, a phone simulator) can share one file: it is in WAL
// mode, every call is one transaction, and a writer waits for another up to a busy timeout.
//
// Each zone keeps a change log: every save and delete takes the zone's next change number, no
// two records of a zone hold the same one, and a deleted record stays as a tombstone so that
// the feed can report it. A zone made again gets a new generation, which expires every token
// from before.

#include "Platform/Cloud/CloudDatabase.h"
#include "Platform/Cloud/CloudRules.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>

namespace velmo {

class SqliteCloudDatabase final : public CloudDatabase {
 public:
  struct Options {
    std::filesystem::path file;
    std::size_t pageSize = CloudRules::defaultPageSize;  // at least one
    std::chrono::milliseconds busyTimeout{10'000};
  };

  // Opens the file, making it (mode 0600) and its folder (mode 0700) when missing. A file from
  // before change numbers were unique gives each record that shares its number, or holds none
  // above 0, a new number after the zone's last change, so that every holder of a token reads
  // those records again and none is lost. Throws CloudError.
  explicit SqliteCloudDatabase(Options options);
  ~SqliteCloudDatabase() override;
  SqliteCloudDatabase(const SqliteCloudDatabase&) = delete;
  SqliteCloudDatabase& operator=(const SqliteCloudDatabase&) = delete;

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

 private:
  struct Connection;

  const std::size_t pageSize_;
  mutable std::mutex mutex_;
  std::unique_ptr<Connection> connection_;
};

}  // namespace velmo
