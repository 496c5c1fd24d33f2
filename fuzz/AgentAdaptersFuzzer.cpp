// Any hook JSON an agent may send, through the adapter of each agent that has one of its own,
// with the event name the hook itself gives: normalize, closure and render never fail, and
// what they make keeps the shape the hub and the agent rely on. The text-level steps that
// the command-line tool runs on the raw hook JSON are driven by the same bytes.

#include "HookChecks.h"

#include "VelmoCore/Adapters/AdapterHelpers.h"
#include "VelmoCore/Adapters/AmpAdapter.h"
#include "VelmoCore/Adapters/AntigravityAdapter.h"
#include "VelmoCore/Adapters/CopilotAdapter.h"
#include "VelmoCore/Adapters/CursorAdapter.h"
#include "VelmoCore/Adapters/DevinAdapter.h"
#include "VelmoCore/Adapters/DroidAdapter.h"
#include "VelmoCore/Adapters/GrokAdapter.h"
#include "VelmoCore/Adapters/KiloAdapter.h"
#include "VelmoCore/Adapters/KiroAdapter.h"
#include "VelmoCore/Adapters/OpenCodeAdapter.h"
#include "VelmoCore/Adapters/QwenAdapter.h"
#include "VelmoShared/Coding/VelmoJSON.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <vector>

using namespace velmo;
using nlohmann::json;

namespace {

using Normalize = std::function<HookEvent(const json&, std::string_view)>;
using Close = std::optional<Adapters::Closure> (*)(const json&, std::string_view);
using Render = std::string (*)(const std::optional<VelmoAnswer>&);

struct Agent {
  Normalize normalize;
  Close closure;  // nullptr: the agent closes nothing by its own hooks
  Render render;
};

template <HookEvent (*normalize)(const json&, std::string_view, const EditDiff::FileReader&)>
Normalize withFiles() {
  return [](const json& object, std::string_view event) { return normalize(object, event, Fuzz::readFile); };
}

const std::vector<Agent>& agents() {
  static const std::vector<Agent> all = {
      {withFiles<AmpAdapter::normalize>(), nullptr, AmpAdapter::render},
      {withFiles<AntigravityAdapter::normalize>(), nullptr, AntigravityAdapter::render},
      {withFiles<CopilotAdapter::normalize>(), CopilotAdapter::closure, CopilotAdapter::render},
      {CursorAdapter::normalize, nullptr, CursorAdapter::render},
      {DevinAdapter::normalize, DevinAdapter::closure, DevinAdapter::render},
      {withFiles<DroidAdapter::normalize>(), DroidAdapter::closure, DroidAdapter::render},
      {withFiles<GrokAdapter::normalize>(), GrokAdapter::closure, GrokAdapter::render},
      {KiloAdapter::normalize, nullptr, KiloAdapter::render},
      {KiroAdapter::normalize, KiroAdapter::closure, KiroAdapter::render},
      {OpenCodeAdapter::normalize, nullptr, OpenCodeAdapter::render},
      {withFiles<QwenAdapter::normalize>(), QwenAdapter::closure, QwenAdapter::render},
  };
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
  const Agent& agent = agents()[input.byte() % agents().size()];
  const std::string_view text = input.rest();

  textSteps(text);

  const auto value = VelmoJSON::tryParse(text);
  if (!value || !value->is_object()) return 0;
  const json& object = *value;
  const std::string event = VelmoJSON::stringValue(object, "hook_event_name").value_or("");

  checkPayload(agent.normalize(object, event));
  if (agent.closure) {
    if (const auto closure = agent.closure(object, event)) {
      Fuzz::require(!closure->session.empty(), "a closure names its session");
    }
  }
  Fuzz::checkReply(agent.render(Fuzz::answerIn(object)));
  return 0;
}
