/*
 * Keeps alert records in a map and replies in a log, and serves both as coroutines. The operations
 * that can be told to fail await recordCall() first and touch the stored data only once it
 * returns, so an injected failure leaves records and replies as they were. listedDates(),
 * addReply() and replyNames() skip that step, so they are not logged and use up no failure. A
 * change token is a reply's sequence number in decimal, and fetching since a token is a comparison
 * of numbers.
 */
#include "VelmoBridgeCore/Store/InMemoryAlertStore.h"

#include "VelmoShared/Cloud/AlertSchema.h"
#include "VelmoShared/Cloud/RecordLimits.h"
#include "VelmoShared/Cloud/ReplySchema.h"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <charconv>

namespace velmo {
namespace asio = boost::asio;

namespace {

// Sequence number 42 becomes the two bytes "42", which seqOf() reads back as 42.
ReplyChangeToken tokenOf(std::int64_t seq) {
  const std::string digits = std::to_string(seq);
  return ReplyChangeToken{Sealed::Bytes(digits.begin(), digits.end())};
}

// The sequence number a token holds; 0 for bytes that are not a decimal number.
std::int64_t seqOf(const ReplyChangeToken& token) {
  const char* begin = reinterpret_cast<const char*>(token.data.data());
  const char* end = begin + token.data.size();
  std::int64_t seq = 0;
  // from_chars stops at the first character that is no digit without reporting an error, so "12x"
  // would give 12; the check that it reached the end turns that into 0. Numbering starts at 1, so
  // 0 means every reply.
  const auto [at, error] = std::from_chars(begin, end, seq);
  if (token.data.empty() || error != std::errc() || at != end) return 0;
  return seq;
}

// As the cloud store, a reply with a field over its kind's limit is not handed up.
bool withinLimits(const ReplyRecord& reply) {
  const auto fits = [&](std::string_view key, std::size_t bytes) {
    return bytes <= RecordLimits::maxFieldBytes(ReplySchema::recordType, reply.name(), key);
  };
  // An absent field passes; only fields that are present are measured.
  return (!reply.keyID() || fits(ReplySchema::Field::keyID, reply.keyID()->size())) &&
         (!reply.sealed() || fits(ReplySchema::Field::sealed, reply.sealed()->size()));
}

}  // namespace

InMemoryAlertStore::InMemoryAlertStore(std::vector<AlertRecord> records, std::set<std::string> foreignNames)
    : foreignNames_(std::move(foreignNames)) {
  for (AlertRecord& record : records) {
    std::string name = record.name();
    records_.insert_or_assign(std::move(name), std::move(record));
  }
}

asio::awaitable<void> InMemoryAlertStore::recordCall(std::string label) {
  calls_.push_back(std::move(label));
  ++running_;
  maxConcurrentCalls_ = std::max(maxConcurrentCalls_, running_);
  // A real suspension, so that calls started together are all in progress together.
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  // Lowered before the throw, so a failed call does not stay counted as running.
  --running_;
  // Decided after the suspension: of several calls started together, those that resume first use
  // up the failures.
  if (failures_ >= 1) {
    --failures_;
    throw Failure();
  }
}

asio::awaitable<void> InMemoryAlertStore::save(AlertRecord record) {
  co_await recordCall("save " + record.name());
  std::string name = record.name();
  records_.insert_or_assign(std::move(name), std::move(record));
}

asio::awaitable<void> InMemoryAlertStore::deleteRecord(std::string name) {
  co_await recordCall("delete " + name);
  // Erasing a name that is not there does nothing, so deleting twice succeeds.
  records_.erase(name);
  foreignNames_.erase(name);
}

asio::awaitable<std::map<std::string, AlertStore::KeyIDs>> InMemoryAlertStore::listAlerts() {
  co_await recordCall("list");
  std::map<std::string, KeyIDs> listed;
  for (const std::string& name : foreignNames_) listed.emplace(name, std::nullopt);
  for (const auto& [name, record] : records_) listed.insert_or_assign(name, record.keyIDs());
  co_return listed;
}

asio::awaitable<std::map<std::string, Date>> InMemoryAlertStore::listedDates() {
  std::map<std::string, Date> dates;
  for (const auto& [name, record] : records_) {
    const auto field = record.fields().find(AlertSchema::Field::createdAt);
    if (field == record.fields().end()) continue;
    if (const Date* date = field->second.asDate()) dates.emplace(name, *date);
  }
  co_return dates;
}

void InMemoryAlertStore::addReply(ReplyRecord record) {
  ++replySeq_;
  // The old entry goes before the new one is appended, so the log holds a name once and stays
  // sorted by sequence number. With a(1) and b(2), adding a again leaves b(2) and a(3), and a
  // fetch since token 2 returns just the new a.
  std::erase_if(replyLog_, [&](const LoggedReply& entry) { return entry.record.name() == record.name(); });
  replyLog_.push_back(LoggedReply{replySeq_, std::move(record)});
}

std::vector<std::string> InMemoryAlertStore::replyNames() const {
  std::vector<std::string> names;
  names.reserve(replyLog_.size());
  for (const LoggedReply& entry : replyLog_) names.push_back(entry.record.name());
  return names;
}

asio::awaitable<ReplyBatch> InMemoryAlertStore::fetchReplies(std::optional<ReplyChangeToken> since) {
  co_await recordCall(since ? "fetch*" : "fetch");
  std::int64_t from = 0;
  if (since) {
    // Reached only when recordCall() did not throw, so an injected failure leaves the expiry armed
    // for a later fetch with a token.
    if (expireNextToken_) {
      expireNextToken_ = false;
      throw ReplyStoreError::changeTokenExpired();
    }
    from = seqOf(*since);
  }
  ReplyBatch batch;
  for (const LoggedReply& entry : replyLog_) {
    if (entry.seq > from && withinLimits(entry.record)) batch.replies.push_back(entry.record);
  }
  // Taken from the counter, not from the last reply returned, so the token also moves past replies
  // that were skipped or deleted. Before the first reply it holds 0.
  batch.token = tokenOf(replySeq_);
  batch.moreComing = false;
  co_return batch;
}

asio::awaitable<void> InMemoryAlertStore::deleteReply(std::string name) {
  co_await recordCall("delete " + name);
  std::erase_if(replyLog_, [&](const LoggedReply& entry) { return entry.record.name() == name; });
}

}  // namespace velmo
