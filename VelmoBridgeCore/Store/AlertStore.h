#pragma once
// The cloud zone as the whole bridge writes, deletes and lists its records. Awaited; every
// requirement but listedDates() may throw, and what it throws reaches the log as it is.

#include "VelmoShared/Cloud/AlertRecord.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velmo {

class AlertStore {
 public:
  using KeyIDs = std::optional<std::set<std::string>>;
  // What became of each item of a batch, in the order given: none for done, else what it threw.
  struct BatchResult {
    std::vector<std::exception_ptr> saved;
    std::vector<std::exception_ptr> deleted;
  };

  virtual ~AlertStore() = default;

  // Creates the record under its name, or replaces every field of the one there.
  virtual boost::asio::awaitable<void> save(AlertRecord record) = 0;
  // A record that is not there counts as deleted.
  virtual boost::asio::awaitable<void> deleteRecord(std::string name) = 0;
  // Every alert record of the zone, of every Mac and kind, with the key ids it is sealed to;
  // absent where the record shows none.
  virtual boost::asio::awaitable<std::map<std::string, KeyIDs>> listAlerts() = 0;
  // The "createdAt" dates the latest listAlerts() found; by default none. Never throws.
  virtual boost::asio::awaitable<std::map<std::string, Date>> listedDates();
  // Saves the records, then deletes the names. By default with save() and deleteRecord(), one
  // after the other, each list stopping at its first failure, whose error the items not tried
  // carry too. A store that takes a batch in one request sends it so. Never throws.
  virtual boost::asio::awaitable<BatchResult> modify(std::vector<AlertRecord> saving,
                                                     std::vector<std::string> deleting);
  // How often the store has found the zone missing, or a change token of its refused (as after
  // the zone was deleted and made again), since it was made: each time, records it held may be
  // gone. By default never. Never throws.
  virtual boost::asio::awaitable<std::uint64_t> zoneResets();
};

}  // namespace velmo
