// The next-stop listener's two readers of outside input: an agent's stop hook JSON, and the
// hub's reply with the kept messages, whose texts become the agent's hook answer. The first
// byte picks the agent; the second, which of the two readers gets the rest.

#include "FuzzSupport.h"

#include "cli/ListenCommand.h"
#include "VelmoCore/Messaging/NextStopDelivery.h"
#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/Conversations/ConversationMessage.h"
#include "VelmoShared/Conversations/ListenWake.h"

#include <nlohmann/json.hpp>

#include <array>

using namespace velmo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::array<std::string_view, 4> agents = {"codex", "cursor", "claude", "hermes"};
  Fuzz::Input input(data, size);
  const std::string_view agent = agents[input.byte() % agents.size()];
  const bool reply = input.byte() % 2 == 1;
  const std::string_view text = input.rest();
  if (!reply) {
    const auto session = NextStopDelivery::session(agent, text);
    Fuzz::require(!session || ConversationMessage::isValidSessionID(*session), "a session id is a valid one");
    Fuzz::require(!session || agent == "codex" || agent == "cursor", "only codex and cursor stop for messages");
    const auto claude = ListenCommand::claudeSession(text);
    Fuzz::require(!claude || ConversationMessage::isValidSessionID(*claude), "claude's session id is a valid one");
    return 0;
  }
  const auto messages = ListenCommand::taken(text);
  if (!messages) return 0;
  const auto answer = NextStopDelivery::output(agent, *messages);
  if (!answer) return 0;
  Fuzz::require(agent == "codex" || agent == "cursor", "only codex and cursor get an answer");
  const auto parsed = VelmoJSON::tryParse(*answer);
  Fuzz::require(parsed && parsed->is_object(), "the answer is one JSON object");
  Fuzz::require(VelmoJSON::encode(*parsed) == *answer, "the answer is compact with sorted keys");
  const auto joined = VelmoJSON::stringValue(*parsed, agent == "codex" ? "reason" : "followup_message");
  Fuzz::require(joined && joined->starts_with(ListenWake::prefix), "the answer starts with the phone-message prefix");
  return 0;
}
