#include "VelmoShared/Conversations/ConversationAgent.h"

#include <algorithm>

namespace velmo::ConversationAgent {

bool isSupported(std::string_view agent) noexcept { return std::ranges::find(all, agent) != all.end(); }

bool isReadable(std::string_view agent) noexcept { return std::ranges::find(readable, agent) != readable.end(); }

bool isLegacyWritable(std::string_view agent) noexcept {
  return std::ranges::find(legacyWritable, agent) != legacyWritable.end();
}

MessageDelivery delivery(std::string_view agent) noexcept {
  if (agent == hermes || agent == claude) return MessageDelivery::live;
  if (agent == codex || agent == cursor) return MessageDelivery::nextStop;
  return MessageDelivery::none;
}

}  // namespace velmo::ConversationAgent
