#pragma once
// The hub's own services as the sealed LAN gate reaches them: the conversation store, the
// message sender, and the Hermes session titles that a phone's list of conversations refreshes
// first.

#include "VelmoCore/Remote/RemoteServices.h"

namespace velmo {

class ConversationStore;
class HermesTitles;
class MessageSender;

class LANConversations final : public RemoteServices::Conversations {
 public:
  explicit LANConversations(ConversationStore& store) : store_(store) {}

  std::int64_t version() const override;
  boost::asio::awaitable<std::optional<Conversation>> get(std::string agent, std::string sessionID) override;
  // Each conversation with only its newest message, all the list answer keeps, so that a full
  // store is not copied whole.
  boost::asio::awaitable<std::vector<Conversation>> list() override;
  boost::asio::awaitable<bool> forget(std::string agent, std::string sessionID) override;
  boost::asio::awaitable<std::optional<Date>> markRead(std::string agent, std::string sessionID, Date upTo) override;
  boost::asio::awaitable<void> waitForChange(std::int64_t after, Clock::duration timeout) override;

 private:
  ConversationStore& store_;
};

class LANSender final : public RemoteServices::Sender {
 public:
  explicit LANSender(MessageSender& sender) : sender_(sender) {}

  boost::asio::awaitable<Outcome> send(std::string agent, std::string sessionID, std::string text,
                                       std::vector<std::vector<std::uint8_t>> images,
                                       std::optional<std::string> clientID) override;

 private:
  MessageSender& sender_;
};

class LANTitles final : public RemoteServices::Titles {
 public:
  LANTitles(HermesTitles& titles, ConversationStore& store) : titles_(titles), store_(store) {}

  boost::asio::awaitable<void> refresh() override;

 private:
  HermesTitles& titles_;
  ConversationStore& store_;
};

}  // namespace velmo
