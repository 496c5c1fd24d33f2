// Any hook JSON an agent may send, through the adapter of each agent that has one of its own,
// with the event name the hook itself gives: normalize, closure and render never fail, and
// what they make keeps the shape the hub and the agent rely on. The text-level steps that
// the command-line tool runs on the raw hook JSON are driven by the same bytes.

#include "HookChecks.h"

#include "VelmoCore/Adapters/AdapterHelpers.h"
#include "VelmoCore/Adapters/AgentRegistry.h"
#include "VelmoCore/Adapters/AntigravityAdapter.h"
#include "VelmoCore/Adapters/DevinAdapter.h"
#include "VelmoCore/Adapters/GrokAdapter.h"
#include "VelmoShared/Coding/VelmoJSON.h"

#include <nlohmann/json.hpp>

#include <vector>

using namespace velmo;
using nlohmann::json;

namespace {

// The protocols of the agents that have one of their own, in the registry's order.
const std::vector<const Adapters::Agent::Protocol*>& protocols() {
  static const std::vector<const Adapters::Agent::Protocol*> all = [] {
    std::vector<const Adapters::Agent::Protocol*> out;
    for (const auto& row : Adapters::agents()) {
      if (row.protocol) out.push_back(&*row.protocol);
    }
    return out;
  }();
  return all;
}

// Beyond the shared promises: the agents' own adapters name no empty session, and the tool
// input they keep for the risk rules is an object.
void checkPayload(const HookEvent& event) {
  Fuzz::checkPayload(event);
  if (event.kind() == HookEvent::Kind::ignored) return;
  const HookPayload& p = *event.payload();
  Fuzz::require(!p.session || !p.session->empty(), "a session is never empty");
  if (p.toolInput) {
    const auto input = VelmoJSON::tryParse(*p.toolInput);
    Fuzz::require(input && input->is_object(), "the tool input is a JSON object");
  }
}

void textSteps(std::string_view text) {
  const EnvironmentMap environment{{"DEVIN_PROJECT_DIR", "/p"}, {"GROK_HOOK_EVENT", "pre_tool_use"}};
  for (const std::string& posted : {DevinAdapter::withProjectDir(environment, text),
                                    AntigravityAdapter::withEventName("PreToolUse", text),
                                    GrokAdapter::withEventName(environment, text),
                                    Adapters::withMissingKey(text, "cwd", "/w")}) {
    if (posted != text) {
      const auto object = VelmoJSON::tryParse(posted);
      Fuzz::require(object && object->is_object(), "a changed hook is a JSON object");
    }
  }
  DevinAdapter::isDevinRunningClaudeHook(environment, text);
  GrokAdapter::isGrokRunningOtherHook(environment, text);
  GrokAdapter::eventName(text);
  for (const auto& reply : {std::optional<std::string_view>(), std::optional<std::string_view>(text)}) {
    if (const auto output = GrokAdapter::finalOutput(text, reply)) Fuzz::checkReply(*output);
  }
  if (const auto output = Adapters::forwardableHookOutput(text)) {
    const auto object = VelmoJSON::tryParse(*output);
    Fuzz::require(object && object->is_object() && !object->empty(), "a forwarded output is a JSON object with keys");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fuzz::Input input(data, size);
  const Adapters::Agent::Protocol& agent = *protocols()[input.byte() % protocols().size()];
  const std::string_view text = input.rest();

  textSteps(text);

  const auto value = VelmoJSON::tryParse(text);
  if (!value || !value->is_object()) return 0;
  const json& object = *value;
  const std::string event = VelmoJSON::stringValue(object, "hook_event_name").value_or("");

  checkPayload(agent.normalize(object, event, Fuzz::readFile));
  if (agent.closure) {
    if (const auto closure = agent.closure(object, event)) {
      Fuzz::require(!closure->session.empty(), "a closure names its session");
    }
  }
  Fuzz::checkReply(agent.render(Fuzz::answerIn(object)));
  return 0;
}
