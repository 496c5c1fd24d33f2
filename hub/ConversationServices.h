#pragma once
// The conversation services that the routes and the event stream share. Built once at start-up;
// every service outlives the router.

#include <functional>

namespace velmo {

class AgentStarter;
class ConversationStore;
class MessageSender;
struct MessagingSettings;

struct ConversationServices {
  ConversationStore& store;
  MessageSender& sender;
  // messaging.json of the home folder, read afresh on every call.
  std::function<MessagingSettings()> messaging;
  // The agent starter; without one the start routes are not served.
  AgentStarter* starter = nullptr;
};

}  // namespace velmo
