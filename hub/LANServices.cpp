/*
 * Adapts the hub's conversation store, message sender and title refresher to the interfaces of the
 * remote services. Each method forwards to an object held by reference, which must outlive its
 * adapter. The store's plain calls are wrapped as coroutines that finish without suspending, while
 * waiting, sending and refreshing really await.
 */
#include "hub/LANServices.h"

#include "VelmoCore/Conversations/ConversationStore.h"
#include "VelmoCore/Messaging/HermesTitles.h"
#include "VelmoCore/Messaging/MessageSender.h"

namespace velmo {
namespace asio = boost::asio;

std::int64_t LANConversations::version() const { return store_.version(); }

// The texts come by value because an awaitable starts only when it is awaited, by which time a
// caller's temporaries may be gone.
asio::awaitable<std::optional<Conversation>> LANConversations::get(std::string agent, std::string sessionID) {
  co_return store_.get(agent, sessionID);
}

asio::awaitable<std::vector<Conversation>> LANConversations::list() { co_return store_.list(1); }

asio::awaitable<bool> LANConversations::forget(std::string agent, std::string sessionID) {
  co_return store_.forget(agent, sessionID);
}

asio::awaitable<std::optional<Date>> LANConversations::markRead(std::string agent, std::string sessionID, Date upTo) {
  co_return store_.markRead(agent, sessionID, upTo);
}

asio::awaitable<void> LANConversations::waitForChange(std::int64_t after, Clock::duration timeout) {
  co_await store_.waitForChange(after, timeout);
}

asio::awaitable<RemoteServices::Sender::Outcome> LANSender::send(std::string agent, std::string sessionID,
                                                                 std::string text,
                                                                 std::vector<std::vector<std::uint8_t>> images,
                                                                 std::optional<std::string> clientID) {
  co_return co_await sender_.send(std::move(agent), std::move(sessionID), std::move(text), std::move(images),
                                  std::move(clientID));
}

// Passes the same kind of store that LANConversations reads, so refreshed titles need the two
// adapters built on one store.
asio::awaitable<void> LANTitles::refresh() { co_await titles_.refresh(store_); }

}  // namespace velmo
