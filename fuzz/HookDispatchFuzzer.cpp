// Any hook JSON, for every agent name the command-line tool may be given: the dispatch never
// fails, what it relays keeps the shape the hub relies on, every reply and printed output is
// one JSON object on one line, and a turn-end detail is the clipped plain text of its message.

#include "FuzzSupport.h"

#include "VelmoCore/Adapters/Adapters.h"
#include "VelmoShared/MarkdownText.h"
#include "VelmoShared/Text.h"
#include "VelmoShared/VelmoJSON.h"

#include <nlohmann/json.hpp>

#include <array>

using namespace velmo;

namespace {

// Every agent of the dispatch, and names it must not take for one of them.
constexpr std::array<std::string_view, 18> agentNames = {
    "claude",   "codex", "hermes",  "gemini", "cursor", "devin", "kiro", "antigravity", "amp",
    "opencode", "kilo",  "copilot", "droid",  "grok",   "qwen",  "aider", "Claude",     ""};

std::optional<std::string> readFile(const std::string& path) {
  if (path.find("missing") != std::string::npos) return std::nullopt;
  return "first line\nsecond line\n" + path + "\n";
}

void checkPayload(const HookEvent& event) {
  if (event.kind() == HookEvent::Kind::ignored) return;
  Fuzz::require(event.payload().has_value(), "a permission or notice has its payload");
  const HookPayload& p = *event.payload();
  Fuzz::require(Text::count(p.title) <= VelmoRequest::maxDetailLength, "the title is clipped");
  Fuzz::require(Text::count(p.detail) <= VelmoRequest::maxDetailLength, "the detail is clipped");
  Fuzz::require(!p.tool || !p.tool->empty(), "a tool is never empty");
}

void checkOutput(const std::string& output) {
  Fuzz::require(output.find('\n') == std::string::npos, "an output is one line");
  const auto parsed = VelmoJSON::tryParse(output);
  Fuzz::require(parsed && parsed->is_object(), "an output is a JSON object");
}

std::optional<VelmoAnswer> answerIn(std::string_view hookJSON) {
  const auto hook = VelmoJSON::tryParse(hookJSON);
  const nlohmann::json* value = hook ? VelmoJSON::member(*hook, "answer") : nullptr;
  if (!value) return std::nullopt;
  try {
    return VelmoAnswer::fromJSON(*value);
  } catch (const DecodeError&) {
    return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fuzz::Input input(data, size);
  const std::string_view agent = agentNames[input.byte() % agentNames.size()];
  const std::string_view hookJSON = input.rest();

  const HookEvent event = Adapters::normalize(agent, hookJSON, readFile);
  checkPayload(event);
  if (const auto closure = Adapters::closure(agent, hookJSON)) {
    Fuzz::require(!closure->session.empty(), "a closure names its session");
  }
  const auto answer = answerIn(hookJSON);
  const std::string reply = Adapters::render(agent, event.payload(), answer);
  checkOutput(reply);
  checkOutput(Adapters::render(agent, answer));
  for (const auto& hubReply : {std::optional<std::string_view>(), std::optional<std::string_view>(reply)}) {
    if (const auto output = Adapters::hookOutput(agent, hookJSON, hubReply)) checkOutput(*output);
  }
  if (const auto output = Adapters::noDecision(agent, hookJSON)) checkOutput(*output);

  const std::string detail = Adapters::turnEndDetail(hookJSON);
  if (hookJSON.size() <= Adapters::turnEndLineBytes) {
    Fuzz::require(detail == VelmoRequest::clip(MarkdownText::plain(hookJSON)), "a turn-end detail is its clipped plain text");
  }
  return 0;
}
