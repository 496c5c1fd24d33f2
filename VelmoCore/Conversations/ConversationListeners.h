#pragma once
// The long polls waiting on conversations, by the store's session key: at most one listener
// per session, and the lease a listener leaves between two polls, so that the session still
// counts as listening until it polls again or its grace runs out. Owned by the conversation
// store, which tells each listener how its wait ended and keeps the conversations' listening
// state; nothing here calls a continuation. Belongs to the store's loop.

#include "Platform/Time/Clock.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmo {

class ConversationListeners {
 public:
  using Date = Clock::Date;

  // How a listener's wait ended.
  struct Outcome {
    enum class Kind { message, cancelled, timedOut };
    Kind kind = Kind::cancelled;
    std::string text;  // the message's; empty for the other kinds

    static Outcome message(std::string text) { return {Kind::message, std::move(text)}; }
    static Outcome cancelled() { return {Kind::cancelled, {}}; }
    static Outcome timedOut() { return {Kind::timedOut, {}}; }
    bool operator==(const Outcome&) const = default;
  };

  // The long poll waiting on a conversation; `continuation` is called exactly once.
  struct Listener {
    std::string id;
    std::optional<std::string> listenerID;
    std::function<void(Outcome)> continuation;
  };

  // A listener between two polls.
  struct Lease {
    Date at;
    std::optional<std::string> listenerID;
  };

  // What a goodbye ended: the listener that carried the id, else the date of the lease that did.
  struct Goodbye {
    std::optional<Listener> listener;
    std::optional<Date> leaseAt;
  };

  // A listener waits.
  bool waiting(std::string_view key) const { return listeners_.contains(key); }
  // A listener waits or a lease keeps the session listening.
  bool holds(std::string_view key) const { return waiting(key) || leases_.contains(key); }

  // The key's listener, taken out.
  std::optional<Listener> take(std::string_view key);
  void dropLease(std::string_view key);
  // The lease dropped and the listener taken out.
  std::optional<Listener> drop(std::string_view key);
  // The key's listener in place of its lease; the key has no listener.
  void install(const std::string& key, Listener listener);
  // The listener `id`, taken out when it is still the key's; one that timed out leaves a lease
  // dated `now`.
  std::optional<Listener> end(std::string_view key, std::string_view id, bool timedOut, Date now);
  // The listener, or else the lease, that carries `listenerID` ends.
  Goodbye leave(std::string_view key, std::string_view listenerID);
  // Drops the leases from before `cutoff`; their keys and dates.
  std::vector<std::pair<std::string, Date>> expire(Date cutoff);
  // Every listener taken out, every lease dropped.
  std::vector<Listener> takeAll();

 private:
  std::map<std::string, Listener, std::less<>> listeners_;
  std::map<std::string, Lease, std::less<>> leases_;
};

}  // namespace velmo
