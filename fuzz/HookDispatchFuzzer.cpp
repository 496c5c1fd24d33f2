// Any hook JSON, for every agent name the command-line tool may be given: the dispatch never
// fails, what it relays keeps the shape the hub relies on, every reply and printed output is
// one JSON object on one line, and a turn-end detail is the clipped plain text of its message.

#include "HookChecks.h"

#include "VelmoCore/Adapters/Adapters.h"
#include "VelmoShared/Text/MarkdownText.h"
#include "VelmoShared/Coding/VelmoJSON.h"

#include "VelmoCore/Adapters/AgentRegistry.h"

#include <vector>

using namespace velmo;

namespace {

// Every agent of the dispatch in the registry's order, then names it must not take for one of them.
const std::vector<std::string_view>& agentNames() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const auto& row : Adapters::agents()) out.push_back(row.name);
    for (const std::string_view stranger : {"aider", "Claude", ""}) out.push_back(stranger);
    return out;
  }();
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fuzz::Input input(data, size);
  const std::string_view agent = agentNames()[input.byte() % agentNames().size()];
  const std::string_view hookJSON = input.rest();

  const HookEvent event = Adapters::normalize(agent, hookJSON, Fuzz::readFile);
  Fuzz::checkPayload(event);
  if (const auto closure = Adapters::closure(agent, hookJSON)) {
    Fuzz::require(!closure->session.empty(), "a closure names its session");
  }
  const auto hook = VelmoJSON::tryParse(hookJSON);
  const auto answer = hook ? Fuzz::answerIn(*hook) : std::nullopt;
  const std::string reply = Adapters::render(agent, event.payload(), answer);
  Fuzz::checkReply(reply);
  Fuzz::checkReply(Adapters::render(agent, answer));
  for (const auto& hubReply : {std::optional<std::string_view>(), std::optional<std::string_view>(reply)}) {
    if (const auto output = Adapters::hookOutput(agent, hookJSON, hubReply)) Fuzz::checkReply(*output);
  }
  if (const auto output = Adapters::noDecision(agent, hookJSON)) Fuzz::checkReply(*output);

  const std::string detail = Adapters::turnEndDetail(hookJSON);
  if (hookJSON.size() <= Adapters::turnEndLineBytes) {
    Fuzz::require(detail == VelmoRequest::clip(MarkdownText::plain(hookJSON)), "a turn-end detail is its clipped plain text");
  }
  return 0;
}
