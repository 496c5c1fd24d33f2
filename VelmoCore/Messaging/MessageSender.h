#pragma once
// Carries a message typed on the phone, a text with up to four images, into a running agent
// session, and records it as a user message of that session's conversation with a delivery
// state that follows what became of it. The road depends on the agent: a waiting `velmo
// listen` for Claude Code (or kept for its next listen), the Hermes gateway for Hermes, the next
// stop for Codex and Cursor. Images are saved to the image inbox and pointed out in notes.
//
// A client id of 1 to 64 bytes makes a repeated send return the first one's outcome; the 200
// newest outcomes are remembered, refusals too, and a repeat while the first still runs is
// refused. The sender belongs to the hub's loop like the store it calls; while a send waits on
// the gateway, other sends run.

#include "Platform/Time/Clock.h"
#include "VelmoCore/Messaging/ImageInbox.h"
#include "VelmoShared/Conversations/SendStatus.h"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

class ConversationStore;
class HermesGatewayClient;
class PhoneActivity;
struct MessagingSettings;

class MessageSender {
 public:
  // Refusal codes: "invalid_args", "too_large", "images_invalid", "not_allowed",
  // "unknown_conversation", "not_listening", "send_failed".
  using Refused = SendRefused;
  using Outcome = SendOutcome;

  static constexpr std::size_t rememberedClientIDs = 200;

  // True for the gateway's statuses of a prompt it took.
  static bool isTaken(std::string_view status) noexcept;

  // `settings` is called once per send, so a change of messaging.json counts from the next one.
  // None of `hermes`, `inbox` or `activity` is needed: without a gateway Hermes sends fail,
  // without an inbox sends with images fail. The store, gateway, activity and clock must outlive
  // the sender.
  MessageSender(ConversationStore& conversations, std::function<MessagingSettings()> settings,
                HermesGatewayClient* hermes, std::optional<ImageInbox> inbox, PhoneActivity* activity, Clock& clock);

  // Never throws: every failure is a refusal.
  boost::asio::awaitable<Outcome> send(std::string agent, std::string sessionID, std::string text,
                                       std::vector<std::vector<std::uint8_t>> images,
                                       std::optional<std::string> clientID);

 private:
  struct Send;

  boost::asio::awaitable<Outcome> perform(std::string agent, std::string sessionID, std::string text,
                                          std::vector<std::vector<std::uint8_t>> images,
                                          std::optional<std::string> clientID);
  boost::asio::awaitable<Outcome> toHermes(Send& send, std::string composed);
  void remember(const std::string& key, const Outcome& outcome);

  ConversationStore& conversations_;
  std::function<MessagingSettings()> settings_;
  HermesGatewayClient* hermes_;
  std::optional<ImageInbox> inbox_;
  PhoneActivity* activity_;
  Clock& clock_;

  std::map<std::string, Outcome, std::less<>> outcomes_;
  std::deque<std::string> order_;
  std::set<std::string, std::less<>> inFlight_;
};

}  // namespace velmo
