/*
 * Keeps the last good table of titles and the time of the last attempt. refresh() looks for Hermes
 * conversations in the store, gets the table from titles() and hands it over; titles() answers
 * from the cache or awaits the gateway.
 */
#include "VelmoCore/Messaging/HermesTitles.h"

#include "VelmoCore/Conversations/ConversationStore.h"
#include "VelmoCore/Messaging/HermesGatewayClient.h"
#include "VelmoShared/Conversations/ConversationAgent.h"
#include "VelmoShared/Text/Text.h"

#include <algorithm>
#include <exception>
#include <vector>

namespace velmo {

HermesTitles::HermesTitles(HermesGatewayClient* gateway, Clock& clock) : gateway_(gateway), clock_(clock) {}

boost::asio::awaitable<HermesTitles::Table> HermesTitles::titles() {
  const Clock::time_point now = clock_.now();
  // An attempt 59 seconds old is answered from the cache; at 60 seconds the gateway is asked
  // again.
  if (readAt_ && now - *readAt_ < cacheLifetime) co_return cached_;
  // Set before asking, so that a slow or failing gateway is asked once a minute at most.
  readAt_ = now;
  if (!gateway_) co_return cached_;
  std::vector<HermesSessionInfo> sessions;
  try {
    sessions = co_await gateway_->listSessions(listLimit);
  } catch (const std::exception&) {
    co_return cached_;
  }
  // Built anew and swapped in whole, so sessions the gateway no longer lists lose their titles,
  // while a failed read above keeps the old table.
  Table table;
  for (const HermesSessionInfo& session : sessions) {
    if (!session.title) continue;
    std::string title = Text::trimmed(*session.title);
    if (!title.empty()) table.insert_or_assign(session.sessionID, std::move(title));
  }
  cached_ = std::move(table);
  co_return cached_;
}

boost::asio::awaitable<void> HermesTitles::refresh(ConversationStore& store) {
  const std::vector<Conversation> all = store.list(0);
  const bool hermes = std::any_of(all.begin(), all.end(), [](const Conversation& conversation) {
    return conversation.agent() == ConversationAgent::hermes;
  });
  if (!hermes) co_return;
  const Table table = co_await titles();
  store.setTitles(table, ConversationAgent::hermes);
}

}  // namespace velmo
