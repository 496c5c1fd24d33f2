#pragma once
// The cloud bridge: one long-lived actor that follows the hub's event stream and mirrors what
// the hub has into the cloud zone for the phone, and reads the phone's replies back. Its loop,
// run(), connects to the hub, reloads the hub's state, runs a sync pass, then takes one merged
// stream of inputs (the hub's items, the reply timer's ticks, scheduled flushes) and handles
// each completely before the next, with a sync pass after every one. When the stream ends or
// fails it waits on a fixed ladder of delays and connects again, until its coroutine is
// cancelled.
//
// The actor lives on one io_context thread; after construction nothing but run() calls into
// it, and macID() and counts() may be read. The tasks beside the loop (the event reader, the
// reply timer, the flush tasks) only yield into the input stream and never touch its state.

#include "Platform/Time/Clock.h"
#include "VelmoBridgeCore/Bridge/AlertPlanner.h"
#include "VelmoBridgeCore/Bridge/HeldCalls.h"
#include "VelmoBridgeCore/Concurrency/AsyncStream.h"
#include "VelmoBridgeCore/Concurrency/Sleep.h"
#include "VelmoBridgeCore/Hub/HubAnswerer.h"
#include "VelmoBridgeCore/Hub/HubEventSource.h"
#include "VelmoBridgeCore/Hub/PairingKeys.h"
#include "VelmoBridgeCore/Replies/ImageAssembly.h"
#include "VelmoBridgeCore/Replies/ReplyGate.h"
#include "VelmoBridgeCore/Store/AlertStore.h"
#include "VelmoBridgeCore/Store/ReplyStore.h"
#include "VelmoShared/Conversations/Conversation.h"
#include "VelmoShared/Requests/VelmoRequest.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace velmo {

class AlertBridge {
 public:
  using Sleep = velmo::Sleep;
  using Log = std::function<void(const std::string& line)>;

  // The bridge's counters; they only ever grow.
  struct Counts {
    std::int64_t connections = 0;  // connections whose pending-request list was read
    std::int64_t saved = 0;
    std::int64_t deleted = 0;
    std::int64_t storeFailures = 0;
    std::int64_t hubFailures = 0;  // connecting, the pending list, the stream, reply handling's hub calls
    std::int64_t replyReads = 0;
    std::int64_t repliesApplied = 0;
    std::int64_t repliesDropped = 0;
    std::int64_t repliesIgnored = 0;
    std::int64_t repliesForOtherMacs = 0;
    std::int64_t messagesSaved = 0;
    std::int64_t messagesKeptLocal = 0;
    std::int64_t messagesDeleted = 0;
    std::int64_t statusSaved = 0;
    std::int64_t statusDeleted = 0;
    std::int64_t sendsApplied = 0;
    std::int64_t sendsRefused = 0;
    std::int64_t liveTokensForwarded = 0;
    std::int64_t snapshotsSaved = 0;
    std::int64_t snapshotsDeleted = 0;
    std::int64_t snapshotsUnchanged = 0;
    std::int64_t forgetsApplied = 0;
    std::int64_t startsApplied = 0;
    std::int64_t startsRefused = 0;
    std::int64_t forgottenDeleted = 0;
    std::int64_t startCapsSaved = 0;

    bool operator==(const Counts&) const = default;
  };

  // What the loop takes in: an item of the hub's stream, a tick of the reply timer, or a
  // scheduled flush that is due.
  struct Input {
    struct Tick {
      bool operator==(const Tick&) const = default;
    };
    struct Flush {
      bool operator==(const Flush&) const = default;
    };

    std::variant<SSEItem, Tick, Flush> value;

    static Input item(SSEItem item) { return Input{std::move(item)}; }
    static Input tick() { return Input{Tick{}}; }
    static Input flush() { return Input{Flush{}}; }

    bool operator==(const Input&) const = default;
  };
  using InputStream = AsyncStream<Input>;

  // A conversation snapshot waiting for its quiet time.
  struct PendingSnapshot {
    Conversation conversation;     // the latest state
    Clock::time_point first;       // when the first unsaved change was queued
    Clock::time_point last;        // when the latest change was queued
  };

  struct SnapshotWritten {
    Conversation conversation;
    std::set<std::string> keyIDs;
  };

  struct PublishedSnapshot {
    std::optional<std::set<std::string>> keyIDs;
    std::optional<Date> date;
  };

  // The start capabilities as last published, and changed options waiting for their quiet time.
  struct CapsWritten {
    StartOptions options;
    std::set<std::string> keyIDs;
    Date at;
  };
  struct CapsPending {
    StartOptions options;
    Clock::time_point since;
  };

  // What the bridge is built from, in the order of its fields. The app passes the defaults
  // below (defaultStatusInterval and the others) where there is one.
  struct Setup {
    std::shared_ptr<HubEventSource> source;
    std::shared_ptr<AlertStore> store;
    std::string macID;
    PairingKeys::Provider keys;
    std::shared_ptr<ReplyStore> replies;      // none: no reply reading
    std::shared_ptr<HubAnswerer> answerer;    // none: no reply reading
    std::shared_ptr<HubMessenger> messenger;
    std::shared_ptr<HubLiveTokens> liveTokens;
    std::shared_ptr<HubForgetter> forgetter;
    std::shared_ptr<HubStarter> starter;
    std::function<std::optional<double>()> idleSeconds;  // since the user's last input; none when unknown
    Sleep sleep;                                         // the reconnect waits
    Sleep replySleep;                                    // the reply timer's period
    std::function<Date()> now;                           // the wall clock
    Clock::duration statusInterval{};
    Sleep flushSleep;
    Clock::duration snapshotQuiet{};
    Clock::duration snapshotMaxDelay{};
    std::function<bool()> publishesConversations;
    Clock::duration startCapsCheckInterval{};
    Clock::duration startCapsQuiet{};
    double startCapsHeartbeat = 0;  // seconds
    Log log;
    // The monotonic clock of the bridge's due times and quiet times.
    Clock* clock = &Clock::system();
  };

  static constexpr double idleThreshold = 60;  // seconds of idle time from which the user is away
  static constexpr Clock::duration busyReplyInterval = std::chrono::seconds(2);
  static constexpr Clock::duration conversingReplyInterval = std::chrono::seconds(10);
  static constexpr Clock::duration idleReplyInterval = std::chrono::seconds(60);
  static constexpr double conversationWindow = 1800;  // seconds
  static constexpr Clock::duration defaultStatusInterval = std::chrono::seconds(2);
  static constexpr Clock::duration defaultSnapshotQuiet = std::chrono::seconds(3);
  static constexpr Clock::duration defaultSnapshotMaxDelay = std::chrono::seconds(15);
  // The reply timer's fixed period.
  static constexpr Clock::duration tickPeriod = std::chrono::seconds(2);

  // The tasks beside the loop run on `executor`. Does nothing else: no connection, no task, no
  // line.
  AlertBridge(boost::asio::any_io_executor executor, Setup setup);
  AlertBridge(const AlertBridge&) = delete;
  AlertBridge& operator=(const AlertBridge&) = delete;

  // Returns only once its coroutine is cancelled; never throws. Once per bridge.
  boost::asio::awaitable<void> run();

  const std::string& macID() const noexcept { return setup_.macID; }
  Counts counts() const noexcept { return counts_; }

  // "0.1 s", "1 s", "15 s": whole seconds as an integer, others as the shortest decimal.
  static std::string describeDelay(Clock::duration delay);
  // A pending request: busy; else conversing: conversing; else idle.
  static Clock::duration replyInterval(std::size_t pending, bool conversing);
  // Away, and one of the conversations can take messages now and was updated within the
  // conversation window before `now` (or after it).
  static bool isConversing(std::span<const Conversation> conversations, bool away, Date now);
  // Whether a change of the conversation is worth a status record for the phone, given the copy
  // last written to it (nullptr: none yet).
  static bool wantsStatus(const Conversation& conversation, bool away, const Conversation* written);

  // The hub's item stream merged with the reply timer into one input stream; the pump and
  // timer tasks stop when it terminates.
  std::pair<InputStream, InputStream::Continuation> inputs(SSEItemStream events);

 private:
  boost::asio::awaitable<bool> cancelled() const;
  boost::asio::awaitable<void> reloadHubState(const std::vector<VelmoRequest>& pending);
  boost::asio::awaitable<void> handle(Input input);
  boost::asio::awaitable<void> tick();
  // Counts and logs a failure of the hub; false when the task was found cancelled before or after.
  boost::asio::awaitable<bool> reportFailure(const std::exception_ptr& error);

  // One sync pass: the request records, then the later steps in order while each succeeds.
  // Never fails: a store failure is counted and logged, and ends the pass.
  boost::asio::awaitable<void> sync();
  // What the bridge knows of the store's records, made absent so that the next pass lists the
  // store and writes what is missing, as after a connection to the hub.
  void forgetPublished();
  // Carries out the plan over the bridge's copy of the published records, and logs the pass's
  // summary line.
  boost::asio::awaitable<void> apply(AlertPlan plan, AlertPlanner::Published published, std::vector<SealingKey> keys);

  // Awaits one store call; after a failure, reports it as storeFailed() does and gives false.
  boost::asio::awaitable<bool> storeCall(boost::asio::awaitable<void> call, std::string_view failure);
  // Counts a store failure in storeFailures and logs `failure` (such as "store save failed: ";
  // empty: no line) followed by the error's text. A failure that brings a wait the service asked
  // for is reported once: the bridge keeps the wait, and the pass at its end does the work; one
  // inside a wait already known, or refused by the store for it, is not reported.
  void storeFailed(std::string_view failure, const std::exception_ptr& error);
  // A wait the service asked for has not passed: a pass now could send nothing.
  bool insideStoreWait() const;

  // The sync pass's later steps, in the order it runs them; each gives false after a store
  // failure, which ends the pass. deleteForgotten() is with forget() below.
  boost::asio::awaitable<bool> flushMessages(const std::vector<SealingKey>& keys);
  boost::asio::awaitable<bool> flushStatus(const std::vector<SealingKey>& keys);
  boost::asio::awaitable<bool> publishStartCapabilities(const std::vector<SealingKey>& keys);
  boost::asio::awaitable<bool> flushSnapshots(const std::vector<SealingKey>& keys);

  // The user has not touched the Mac for the idle threshold; never when that is unknown.
  bool away() const;
  Clock& clock() const noexcept { return *setup_.clock; }
  // Deletes the names in order, telling `deleted` of each; false at the first failure.
  boost::asio::awaitable<bool> deleteStale(std::vector<std::string> names,
                                           std::function<void(const std::string&)> deleted);

  // Conversations: queued by every change, written by the sync pass.
  void noteSession(const Conversation& conversation);
  void conversationChanged(const Conversation& conversation);
  // Makes the loop run another pass once `after` has passed, unless one as early is coming.
  void scheduleFlush(Clock::duration after);
  void queueSnapshot(const Conversation& conversation);

  // Reply handling: one read of the phone's replies; never fails.
  boost::asio::awaitable<void> readReplies();
  struct ReplyTally;
  enum class CallEnd { done, unsent, failed };
  boost::asio::awaitable<void> retryHeldCalls(ReplyTally& tally);
  boost::asio::awaitable<void> handleReply(const ReplyRecord& reply, const std::vector<SealingKey>& keys,
                                           const std::map<std::string, VelmoRequest>& wanted, ReplyTally& tally);
  boost::asio::awaitable<void> deliver(const std::string& record, std::vector<ImageAssembly::Outcome> outcomes,
                                       ReplyTally& tally);
  // Makes the call and counts its outcome; a call that failed before sending is held.
  boost::asio::awaitable<void> callAndHold(const std::string& record, HubCall call, ReplyTally& tally);
  boost::asio::awaitable<CallEnd> callHub(const HubCall& call, ReplyTally& tally);
  // Queues a handled record for deletion at the end of the pass.
  void deleteHandled(const std::string& name);
  // Deletes the queued records in one batch; a failure leaves a record owed to the next pass.
  boost::asio::awaitable<void> deleteHandledRecords();
  // Queues the records given up with their held calls for deletion, unless another entry still
  // needs one or it is `keep`, the record in hand.
  void giveUp(std::vector<HeldCalls::Entry> entries, const std::string& keep, ReplyTally& tally);

  // Forgotten conversations: drops one at once from every queue and live set, and queues its
  // records for deletion; never suspends.
  void forget(const std::string& agent, const std::string& sessionID);
  // Deletes the queued records in ascending order; false after a failed delete.
  boost::asio::awaitable<bool> deleteForgotten();

  boost::asio::any_io_executor executor_;
  Setup setup_;

  std::map<std::string, VelmoRequest> wanted_;
  std::set<std::string> hubIDs_;
  std::optional<AlertPlanner::Published> published_;
  std::uint64_t listedResets_ = 0;  // the store's zone resets when it was listed
  std::optional<ReplyChangeToken> replyToken_;
  std::set<std::string> undeleted_;
  std::vector<std::string> handled_;  // handled in this pass, to be deleted at its end
  std::optional<Clock::time_point> storeWaitEnds_;
  bool repliesOwed_ = false;  // a wait ended a reply pass or kept it off
  ReplyGate::Seen seen_{ReplyGate::replayMemory};
  ImageAssembly assembly_;
  HeldCalls held_;
  Clock::duration sinceReplyRead_{};
  std::map<std::string, Conversation> sessionsSeen_;
  std::map<std::string, Conversation> outgoingMessages_;
  std::optional<std::set<std::string>> publishedMessages_;
  std::optional<std::set<std::string>> liveMessageNames_;
  std::map<std::string, Conversation> outgoingStatus_;
  std::optional<std::set<std::string>> publishedStatus_;
  std::optional<std::set<std::string>> liveStatusNames_;
  std::map<std::string, Clock::time_point> statusWrittenAt_;
  std::map<std::string, Conversation> statusWritten_;
  std::optional<InputStream::Continuation> injector_;
  bool flushScheduled_ = false;
  std::optional<Clock::time_point> flushDue_;
  std::map<std::string, PendingSnapshot> outgoingSnapshots_;
  std::map<std::string, SnapshotWritten> snapshotWritten_;
  std::optional<std::map<std::string, PublishedSnapshot>> publishedSnapshots_;
  std::optional<std::set<std::string>> liveSnapshotNames_;
  std::optional<std::vector<Conversation>> snapshotSeeds_;
  std::set<std::string> forgottenNames_;
  std::optional<CapsWritten> capsWritten_;
  std::optional<CapsPending> capsPending_;
  std::optional<Clock::time_point> capsCheckedAt_;
  Counts counts_;
};

extern template class AsyncStream<AlertBridge::Input>;

}  // namespace velmo
