#pragma once
// The hub's memory of agent sessions as conversations: the last messages of each session, its
// title, folder and activity, the delivery state of messages typed on the phone, and a few live
// flags. Every change goes through this store, which announces it (a change counter with
// waiters, a stream of changed conversations, a stream of forgotten ones) and rewrites its file,
// conversations.json, at most once per write interval.
//
// The store belongs to one loop (the hub's io_context, one thread) and takes no locks; code on
// another thread posts to it. Operations that never suspend are plain functions and run to
// completion. Nothing here throws: refusals are results (nothing, false).
//
// The file is written off the loop: a write takes a snapshot of the conversations (shared,
// never changed afterwards) and hands it to the home writer, which encodes on its worker what
// changed since the last write, writes the file and reports back on the loop. Every change
// therefore replaces the stored conversation with a changed copy.

#include "Platform/Time/Clock.h"
#include "VelmoCore/Actors/ChangeStream.h"
#include "VelmoCore/Conversations/ConversationListeners.h"
#include "VelmoShared/Conversations/Conversation.h"
#include "VelmoShared/Conversations/ConversationEvent.h"
#include "VelmoShared/Conversations/ConversationFile.h"
#include "VelmoShared/Conversations/ConversationMessage.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

class HomeWriter;

extern template class ChangeStream<Conversation>;
extern template class ChangeFeed<Conversation>;
extern template class ChangeStream<ConversationForgottenEvent>;
extern template class ChangeFeed<ConversationForgottenEvent>;

class ConversationStore {
 public:
  using duration = Clock::duration;
  using Seconds = std::chrono::seconds;
  // Conversations by key (agent, "|", session id).
  using Loaded = std::map<std::string, Conversation, std::less<>>;

  // What is kept, as the file's readers keep it.
  static constexpr std::size_t perSession = ConversationFile::perSession;
  static constexpr Seconds maxAge = ConversationFile::maxAge;
  static constexpr std::size_t maxSessions = ConversationFile::maxSessions;
  static constexpr Seconds defaultWriteInterval{2};
  static constexpr Seconds startLinkWindow{300};
  static constexpr Seconds listenerGrace{90};
  static constexpr std::size_t maxQueued = 5;
  static constexpr Seconds maxQueueAge{3'600};
  // A Hermes session working for longer than this is set done.
  static constexpr Seconds workingTimeout{7'200};
  // How long a hand-over to a next-stop agent counts as continuing its turn.
  static constexpr Seconds continuationWindow{15};
  static constexpr std::string_view fileName = ConversationFile::fileName;
  // Where a file that cannot be read or decoded is moved at load, so no write replaces it.
  static constexpr std::string_view unreadableSuffix = ".unreadable";
  // Undelivered elements each subscriber of events() and forgets() keeps.
  static constexpr std::size_t streamBuffer = 64;
  static constexpr std::size_t maxImages = ConversationFile::maxImages;
  static constexpr std::size_t maxTitleLength = ConversationFile::maxTitleLength;
  static constexpr std::size_t maxFolderLength = ConversationFile::maxFolderLength;
  static constexpr std::size_t maxTurnMarks = 32;

  // A phone start waiting for the first conversation of the session it opened.
  struct StartExpectation {
    std::string startID;
    std::string agent;
    std::optional<std::string> sessionID;
    std::string folder;
    Date at;
    bool operator==(const StartExpectation&) const = default;
  };

  // How a listener's wait ended.
  using ListenOutcome = ConversationListeners::Outcome;

  // What became of a phone message offered to a session.
  enum class HandOver { delivered, kept, refused };

  using Listener = ConversationListeners::Listener;
  using Lease = ConversationListeners::Lease;

  // A phone message kept for the session's next pickup.
  struct Queued {
    std::string id;
    std::string text;
    Date at;
    std::optional<std::string> messageID;
  };

  using Events = ChangeStream<Conversation>;
  using Forgets = ChangeStream<ConversationForgottenEvent>;

  // A store in memory only: no file is read or written.
  ConversationStore(boost::asio::any_io_executor executor, Clock& clock);
  // A store kept in `fileURL`, loaded here. Writes are at least `writeInterval` apart and go
  // through `writer`, whose loop is this store's. The clock and the writer must outlive the
  // store.
  ConversationStore(boost::asio::any_io_executor executor, Clock& clock, std::filesystem::path fileURL,
                    duration writeInterval, HomeWriter& writer);
  // Waits end, streams end, a write not yet started is dropped; one under way finishes.
  ~ConversationStore();
  ConversationStore(const ConversationStore&) = delete;
  ConversationStore& operator=(const ConversationStore&) = delete;

  static bool isOlder(Date date, Seconds span, Date now) noexcept { return ConversationFile::isOlder(date, span, now); }

  // The conversations the file holds for `now`, cleaned up. Never fails: a missing file gives
  // none; a file that is there but cannot be read or decoded gives none and is moved to the
  // same name plus unreadableSuffix.
  static Loaded load(const std::filesystem::path& file, Date now);

  // MARK: Recording

  // Records a message, creating the conversation when needed; the stored message, or nothing
  // when it was refused: an agent whose conversations are not kept, an invalid session id, no
  // text and no images, or a prompt reported again. Text, images, title and folder are cut to
  // their limits, never refused for length. Client id and delivery are kept for user messages.
  struct Recording {
    std::string_view agent;
    std::string_view sessionID;
    ConversationMessage::Role role;
    std::string_view text;
    std::optional<std::string> title = std::nullopt;
    std::optional<std::string> cwd = std::nullopt;
    std::optional<std::vector<std::string>> images = std::nullopt;
    std::optional<std::string> clientID = std::nullopt;
    std::optional<DeliveryStatus::State> delivery = std::nullopt;
    std::optional<std::string> reason = std::nullopt;
  };
  std::optional<ConversationMessage> record(Recording recording);
  // Turn marks: the kind character, ":" and the turn id; the newest 32 per conversation, in
  // memory only.
  bool hasTurnMark(std::string_view agent, std::string_view sessionID, std::string_view turnID, char kind) const;
  void addTurnMark(std::string_view agent, std::string_view sessionID, std::string_view turnID, char kind);
  // Appends the fixed assistant message of a turn that ended this way and marks the session
  // done; nothing when there is no conversation.
  std::optional<ConversationMessage> recordOutcome(std::string_view agent, std::string_view sessionID,
                                                   TurnOutcome outcome);
  // True when the activity was set.
  bool markWorking(std::string_view agent, std::string_view sessionID, bool restart);
  bool markDone(std::string_view agent, std::string_view sessionID, bool unlessContinued);
  // Moves a user message's delivery forward; true when it moved.
  bool setDelivery(std::string_view agent, std::string_view sessionID, std::string_view messageID,
                   DeliveryStatus::State state, std::optional<std::string> reason = std::nullopt);
  // Titles by session id for the agent's known conversations. Written to the file, not announced.
  void setTitles(const std::map<std::string, std::string, std::less<>>& titles, std::string_view agent);

  // MARK: Phone-start expectations

  // The next new conversation that matches takes the start id, within startLinkWindow: the
  // session id when one is given, else the folder (a hook's folder resolved first), else, for
  // hermes, any. A newer expectation of the same start id replaces the older one.
  void expectStart(std::string startID, std::string agent, std::optional<std::string> sessionID, std::string folder);

  // MARK: Reading, read marks and forgetting

  // Every conversation, newest first (ties: the greater key first), after a prune.
  std::vector<Conversation> list();
  // The same, each copy with only its newest `newest` messages, so that a list of a full
  // store does not copy every message.
  std::vector<Conversation> list(std::ptrdiff_t newest);
  std::optional<Conversation> get(std::string_view agent, std::string_view sessionID);
  // Moves the read mark forward, never past the clock; the mark after the call, or nothing when
  // there is no conversation.
  std::optional<Date> markRead(std::string_view agent, std::string_view sessionID, Date upTo);
  // Removes the conversation with its lease, listener (which ends cancelled) and kept messages;
  // true when a conversation was removed.
  bool forget(std::string_view agent, std::string_view sessionID);

  // MARK: Listeners and leases

  // Waits for the session's next phone message, for at most `timeout` on the boot timeline.
  // Kept messages come back at once, joined by a blank line. Otherwise this call becomes the
  // session's listener, replacing (and cancelling) any other; the wait ends with a message, with
  // timedOut (a lease then keeps the session listening for listenerGrace), or cancelled: by a
  // goodbye, a prompt at the Mac, the session's end, a forget, or the awaiting coroutine's
  // cancellation (a client gone). The listener is registered by this call itself, before the
  // result is awaited; dropping the result unawaited ends it cancelled.
  boost::asio::awaitable<ListenOutcome> listen(std::string_view agent, std::string_view sessionID, duration timeout,
                                               std::optional<std::string> listenerID = std::nullopt);
  // The listener, or else the lease, that carries this id says goodbye; a goodbye for one that has
  // been replaced changes nothing.
  void leave(std::string_view agent, std::string_view sessionID, std::string_view listenerID);
  // Ends the session's listener and lease; the conversation shows it not listening.
  void cancelListener(std::string_view agent, std::string_view sessionID);
  // Ends listener and lease, fails the kept messages, and sets a working session done.
  void sessionEnded(std::string_view agent, std::string_view sessionID);
  // True while a listener waits; a lease does not count.
  bool isListening(std::string_view agent, std::string_view sessionID) const;
  // Ends leases older than listenerGrace and, once the store has run that long, settles the
  // listening state that conversations loaded from the file do not carry.
  void sweepListeners();
  // Sweeps every `every` from one interval after this call, until the store goes. A second call,
  // or a non-positive interval, starts nothing.
  void startSweeping(duration every);

  // MARK: Kept and queued messages

  // Keeps a phone message for the session's next pickup; false without a conversation or when
  // maxQueued fresh ones are kept already.
  bool enqueue(std::string_view agent, std::string_view sessionID, std::string text,
               std::optional<std::string> messageID = std::nullopt);
  // The fresh kept texts, oldest first, taken by a next-stop agent's stop: their messages read
  // delivered and the session works again.
  std::vector<std::string> takeQueued(std::string_view agent, std::string_view sessionID);
  // Empties the queue; messages still received or queued fail with "session_ended".
  void dropQueued(std::string_view agent, std::string_view sessionID);
  std::size_t queuedCount(std::string_view agent, std::string_view sessionID) const;
  // Hands the text to the waiting listener; false when none waits.
  bool deliver(std::string_view agent, std::string_view sessionID, std::string text);
  // To the waiting listener, else kept, else refused.
  HandOver deliverOrKeep(std::string_view agent, std::string_view sessionID, std::string text,
                         std::optional<std::string> messageID = std::nullopt);

  // MARK: Change signals

  // Raised by one at every announced change; 0 at creation.
  std::int64_t version() const noexcept { return version_; }
  // Returns at once when `after` is below version() or the timeout is not positive; else at
  // the next change, the timeout, or the cancellation of the awaiting coroutine.
  boost::asio::awaitable<void> waitForChange(std::int64_t after, duration timeout);
  // Every changed conversation from now on.
  Events events() { return events_.subscribe(); }
  // Every forgotten conversation from now on.
  Forgets forgets() { return forgets_.subscribe(); }

  // MARK: The file

  // Writes the file now when a write is pending, in place of the pending one; else nothing.
  void flush();
  // Successful writes since creation.
  std::int64_t writes() const noexcept { return writes_; }

 private:
  struct Session {
    // Shared with writes under way, so never changed in place.
    std::shared_ptr<const Conversation> conversation;
    // The conversation's entry in the file once a write has encoded it; dropped at every change.
    std::shared_ptr<const std::string> saved;
  };
  struct Waiter;
  struct PendingWrite;
  struct Snapshot;
  struct ListenWait;
  struct Sweeper;
  // Where setListening puts listeningAt: now (none), or the date given, which may be none.
  using ListeningAt = std::optional<std::optional<Date>>;

  static std::string key(std::string_view agent, std::string_view sessionID);
  const Conversation* find(std::string_view key) const;
  // Stores a changed copy; the file entry is encoded again at the next write.
  std::shared_ptr<const Conversation> store(Session& session, Conversation conversation);
  std::shared_ptr<const Conversation> store(const std::string& key, Conversation conversation);

  std::optional<std::string> takeExpectation(std::string_view agent, std::string_view sessionID,
                                             const std::optional<std::string>& cwd, Date at);
  bool isContinued(std::string_view key, Date now) const;
  std::vector<Queued> fresh(const std::vector<Queued>& queue, Date now) const;
  std::vector<Queued> fresh(std::string_view key) const;

  static boost::asio::awaitable<ListenOutcome> awaitListen(std::unique_ptr<ListenWait> wait,
                                                           Clock::time_point deadline);
  static boost::asio::awaitable<void> sweepEvery(std::shared_ptr<Sweeper> sweeper, duration every);
  // Ends the wait `id` when it is still the key's listener; a late timeout or cancellation of a
  // replaced or answered wait changes nothing.
  void endListener(const std::string& key, const std::string& id, ListenOutcome outcome);
  // The one writer of listening and listeningAt (besides sessionEnded), for claude
  // conversations only; nothing changes while listening already says `on`.
  void setListening(std::string_view key, bool on, ListeningAt at = std::nullopt);
  // Writes the key's queue and mirrors its size into the conversation's `queued`.
  void setQueue(std::vector<Queued> items, std::string_view key);
  // The fresh kept texts; the queue empties and their messages read delivered.
  std::vector<std::string> takeKept(std::string_view key);

  void prune();
  // An announced change of one conversation: file write, version, event, waiters.
  void changed(const Conversation& conversation);
  void resumeWaiters();
  // The sessions in list order.
  std::vector<std::pair<const std::string*, const Session*>> ordered() const;

  void scheduleWrite();
  static boost::asio::awaitable<void> writeLater(std::shared_ptr<PendingWrite> pending, Clock::time_point due);
  // The pending write is due: it starts unless a write is still under way.
  void writeDue();
  void startWrite();
  void writeEnded(bool succeeded, const Snapshot& snapshot);

  boost::asio::any_io_executor executor_;
  Clock& clock_;

  std::map<std::string, Session, std::less<>> sessions_;
  std::int64_t version_ = 0;
  std::vector<Waiter*> waiters_;
  ChangeFeed<Conversation> events_;
  ChangeFeed<ConversationForgottenEvent> forgets_;
  ConversationListeners listeners_;
  std::map<std::string, std::deque<std::string>, std::less<>> turnMarks_;
  Date startedAt_;
  std::vector<StartExpectation> expectations_;
  std::map<std::string, std::vector<Queued>, std::less<>> queues_;
  std::map<std::string, Date, std::less<>> continuedAt_;
  std::shared_ptr<Sweeper> sweeper_;

  std::optional<std::filesystem::path> fileURL_;
  duration writeInterval_{};
  HomeWriter* writer_ = nullptr;
  std::shared_ptr<PendingWrite> writeTask_;
  std::optional<Clock::time_point> lastWrite_;
  std::int64_t writes_ = 0;
  // Writes handed to the writer and not yet reported back.
  int writing_ = 0;
  // The pending write fell due while another was under way; it starts when that one ends.
  bool dueAfterWriting_ = false;
  // Reports of writes check this, so that none reaches a store that is gone.
  std::shared_ptr<ConversationStore*> self_;
};

}  // namespace velmo
