/*
 * Keeps waiting listeners and the leases between their polls in two maps under the same session
 * key. A listener that ends is moved out and returned, so the caller can update its own state
 * before calling the continuation. Installing a listener drops the key's lease, and a timeout
 * turns the listener into one.
 */
#include "VelmoCore/Conversations/ConversationListeners.h"

namespace velmo {

std::optional<ConversationListeners::Listener> ConversationListeners::take(std::string_view key) {
  const auto it = listeners_.find(key);
  if (it == listeners_.end()) return std::nullopt;
  Listener listener = std::move(it->second);
  listeners_.erase(it);
  return listener;
}

void ConversationListeners::dropLease(std::string_view key) {
  // Found first and erased by iterator, which lets a string_view serve as the key without building
  // a string.
  if (const auto it = leases_.find(key); it != leases_.end()) leases_.erase(it);
}

std::optional<ConversationListeners::Listener> ConversationListeners::drop(std::string_view key) {
  dropLease(key);
  return take(key);
}

void ConversationListeners::install(const std::string& key, Listener listener) {
  dropLease(key);
  // An older listener would be overwritten and its continuation lost, so the caller takes it out
  // beforehand.
  listeners_.insert_or_assign(key, std::move(listener));
}

std::optional<ConversationListeners::Listener> ConversationListeners::end(std::string_view key, std::string_view id,
                                                                          bool timedOut, Date now) {
  const auto it = listeners_.find(key);
  // The id check makes a late ending harmless: a wait that was replaced does not take out its
  // successor.
  if (it == listeners_.end() || it->second.id != id) return std::nullopt;
  Listener listener = std::move(it->second);
  listeners_.erase(it);
  // Expected to poll again: the session still counts as listening.
  if (timedOut) leases_.insert_or_assign(std::string(key), Lease{now, listener.listenerID});
  return listener;
}

ConversationListeners::Goodbye ConversationListeners::leave(std::string_view key, std::string_view listenerID) {
  // A listener without an id matches no goodbye, since an empty optional never equals a string.
  if (const auto it = listeners_.find(key); it != listeners_.end() && it->second.listenerID == listenerID) {
    Goodbye goodbye{std::move(it->second), std::nullopt};
    listeners_.erase(it);
    return goodbye;
  }
  if (const auto it = leases_.find(key); it != leases_.end() && it->second.listenerID == listenerID) {
    const Date at = it->second.at;
    leases_.erase(it);
    return {std::nullopt, at};
  }
  return {};
}

std::vector<std::pair<std::string, ConversationListeners::Date>> ConversationListeners::expire(Date cutoff) {
  std::vector<std::pair<std::string, Date>> stale;
  for (auto it = leases_.begin(); it != leases_.end();) {
    // Strictly before: a lease dated exactly at the cutoff stays.
    if (it->second.at < cutoff) {
      stale.emplace_back(it->first, it->second.at);
      it = leases_.erase(it);
    } else {
      ++it;
    }
  }
  return stale;
}

std::vector<ConversationListeners::Listener> ConversationListeners::takeAll() {
  // The caller owes each returned listener its continuation call.
  std::vector<Listener> all;
  all.reserve(listeners_.size());
  for (auto& [key, listener] : listeners_) all.push_back(std::move(listener));
  listeners_.clear();
  leases_.clear();
  return all;
}

}  // namespace velmo
