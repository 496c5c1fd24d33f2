#pragma once
// The bridge's alert store and reply store in plain memory, so that the bridge can run without
// the cloud. It logs every call it receives, measures how many were in progress at once, fails
// a given number of calls on demand and can reject its next change token.
//
// An actor on the loop that awaits it: calls run one at a time, but every throwing call
// suspends once before it acts, so calls started together are in progress together.

#include "VelmoBridgeCore/Store/AlertStore.h"
#include "VelmoBridgeCore/Store/ReplyStore.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace velmo {

class InMemoryAlertStore final : public AlertStore, public ReplyStore {
 public:
  // The failure of a call that was told to fail.
  struct Failure : std::runtime_error {
    Failure() : std::runtime_error("in-memory store failure") {}
  };

  // A later record of the same name wins. `foreignNames` are listed as present without key ids,
  // although no record of them is stored here (records of other writers).
  explicit InMemoryAlertStore(std::vector<AlertRecord> records = {}, std::set<std::string> foreignNames = {});

  // The next `count` calls fail with Failure, before they change anything.
  void failNext(int count) { failures_ = count; }

  boost::asio::awaitable<void> save(AlertRecord record) override;
  // Also forgets a foreign name.
  boost::asio::awaitable<void> deleteRecord(std::string name) override;
  // The foreign names without key ids, then every record with its own, a record replacing a
  // foreign name of the same name.
  boost::asio::awaitable<std::map<std::string, KeyIDs>> listAlerts() override;
  // The "createdAt" date of every record that has one; not a call, never fails.
  boost::asio::awaitable<std::map<std::string, Date>> listedDates() override;

  // Adds the reply at the end of the log under a new sequence number; an earlier reply of the
  // same name leaves the log.
  void addReply(ReplyRecord record);
  std::vector<std::string> replyNames() const;
  // The next fetch that carries a token fails with an expired token.
  void expireToken() { expireNextToken_ = true; }

  // The replies added after the token's sequence number (all of them without a token, or for a
  // token that is not a decimal number), and the token of the newest one. A reply with a field
  // over its kind's limit (RecordLimits) is skipped, as the cloud store skips it.
  boost::asio::awaitable<ReplyBatch> fetchReplies(std::optional<ReplyChangeToken> since) override;
  boost::asio::awaitable<void> deleteReply(std::string name) override;

  const std::map<std::string, AlertRecord>& records() const noexcept { return records_; }
  const std::set<std::string>& foreignNames() const noexcept { return foreignNames_; }
  // The label of every call, in the order the calls began: "save <name>", "delete <name>",
  // "list", "fetch" and, with a token, "fetch*".
  const std::vector<std::string>& calls() const noexcept { return calls_; }
  int maxConcurrentCalls() const noexcept { return maxConcurrentCalls_; }

 private:
  struct LoggedReply {
    std::int64_t seq;
    ReplyRecord record;
  };

  // Logs the call, yields once to other tasks, then fails it when told to.
  boost::asio::awaitable<void> recordCall(std::string label);

  std::map<std::string, AlertRecord> records_;
  std::set<std::string> foreignNames_;
  std::vector<std::string> calls_;
  int maxConcurrentCalls_ = 0;
  int running_ = 0;
  int failures_ = 0;
  std::vector<LoggedReply> replyLog_;
  std::int64_t replySeq_ = 0;
  bool expireNextToken_ = false;
};

}  // namespace velmo
