#pragma once
// The running part of the live activity. It watches the request and conversation stores, folds
// each burst of changes into one flush a debounce later, lets the push engine plan, sends what
// it planned through the transport, feeds the results back into the engine and the token store,
// keeps the push status, and wakes itself when the engine asks to look again. It is also where
// the phones' push tokens arrive, from the loopback route and the LAN gate.
//
// Belongs to the hub's loop (one thread); every member changes only there. A flush lets go of
// the loop while it waits for the snapshot and each send, so tokens may arrive meanwhile, but
// only one flush runs at a time: a change during one arranges the next flush, which starts once
// its debounce has passed and the running flush has ended. Destroy it only once its loop has
// stopped running.

#include "Platform/Time/Clock.h"
#include "VelmoCore/Actors/ChangeStream.h"
#include "VelmoCore/LiveActivity/LiveActivityPushEngine.h"
#include "VelmoCore/LiveActivity/LiveActivityTransport.h"
#include "VelmoCore/LiveActivity/LivePushStatus.h"
#include "VelmoCore/LiveActivity/LiveTokenStore.h"
#include "VelmoCore/Remote/LiveTokenSink.h"
#include "VelmoCore/RequestStore/RequestEvent.h"
#include "VelmoShared/Conversations/Conversation.h"
#include "VelmoShared/LiveActivity/LiveActivitySnapshot.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace velmo {

class Timer;

class LiveActivityPusher final : public LiveTokenSink {
 public:
  // The stores' content now.
  using Snapshot = std::function<boost::asio::awaitable<LiveActivitySnapshot>()>;
  // The key ids of the phones paired now; nothing when the pairings file is there but cannot be
  // read, so that no phone is taken for unpaired on a damaged file.
  using PairedKeyIDs = std::function<std::optional<std::set<std::string>>()>;
  using Log = std::function<void(std::string_view line)>;
  using SaveStatus = std::function<void(const LivePushStatus& status)>;

  // How long the phone may show a started or updated state before it counts as outdated.
  static constexpr std::chrono::seconds staleAfter{600};

  // What the pusher is built from, in the order of its fields.
  struct Setup {
    std::shared_ptr<LiveTokenStore> tokens;
    std::shared_ptr<LiveActivityTransport> transport;
    Snapshot snapshot;
    PairedKeyIDs pairedKeyIDs;
    LivePushStatus initialStatus;
    Clock::duration debounce{};
    Log log;
    SaveStatus saveStatus;
    // Runs the debounce and wake timers and dates the pushes.
    Clock& clock = Clock::system();
  };

  LiveActivityPusher(boost::asio::any_io_executor executor, Setup setup);
  LiveActivityPusher(const LiveActivityPusher&) = delete;
  LiveActivityPusher& operator=(const LiveActivityPusher&) = delete;

  const LivePushStatus& currentStatus() const noexcept { return status_; }
  const LiveActivityPushEngine& engine() const noexcept { return engine_; }
  // From a change until the flush it arranged starts.
  bool flushArranged() const noexcept { return flushArranged_; }
  bool wakeArmed() const noexcept { return wakeTimer_ != nullptr; }
  const LiveTokenStore& tokens() const noexcept { return *tokens_; }

  // Writes the status, arranges a first flush, then takes every element of either stream as a
  // change; returns once both streams have ended.
  boost::asio::awaitable<void> run(ChangeStream<RequestEvent> requests, ChangeStream<Conversation> conversations);
  // Arranges a flush one debounce from now, unless one is arranged already.
  void changed();
  // Stores the tokens of a paired phone; `push` says whether this hub can push at all. Never
  // flushes: the engine takes the phone's activity to show the current content already.
  boost::asio::awaitable<RemoteLiveTokensAck> accept(std::string keyID, LiveTokens tokens) override;
  // One whole planning and sending pass, or, while one runs, the next pass after it.
  boost::asio::awaitable<void> flush();

 private:
  static boost::asio::awaitable<void> debounced(LiveActivityPusher* self, std::shared_ptr<Timer> timer,
                                                Clock::duration span);
  static boost::asio::awaitable<void> wakeAfter(LiveActivityPusher* self, std::shared_ptr<Timer> timer,
                                                Clock::duration span);
  boost::asio::awaitable<void> flushOnce();
  boost::asio::awaitable<LiveActivityPushResult> send(const LiveActivityPushEngine::Planned& planned, Date now);
  void note(const LiveActivityPushResult& result);
  void schedule(std::optional<Date> wake);
  std::int64_t storedPhones() const;

  boost::asio::any_io_executor executor_;
  std::shared_ptr<LiveTokenStore> tokens_;
  std::shared_ptr<LiveActivityTransport> transport_;
  Snapshot snapshot_;
  PairedKeyIDs pairedKeyIDs_;
  Clock::duration debounce_;
  Log log_;
  SaveStatus saveStatus_;
  Clock& clock_;

  LiveActivityPushEngine engine_;
  LivePushStatus status_;
  bool flushArranged_ = false;
  bool flushing_ = false;
  // A flush fell due while another ran; the running one makes it next.
  bool flushDue_ = false;
  std::shared_ptr<Timer> wakeTimer_;
  // The pairings file could not be read at the last flush, which said so once.
  bool pairingsUnreadable_ = false;
};

}  // namespace velmo
