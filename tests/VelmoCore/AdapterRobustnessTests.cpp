// Random hook objects, built from the keys and values the adapters read, never make an
// adapter throw, and whatever they yield keeps the shape the hub relies on.

#include "AdapterTesting.h"

#include "VelmoCore/Adapters/AgentRegistry.h"
#include "tests/Support/RandomHooks.h"

#include "VelmoCore/Adapters/AmpAdapter.h"
#include "VelmoCore/Adapters/AntigravityAdapter.h"
#include "VelmoCore/Adapters/CursorAdapter.h"
#include "VelmoCore/Adapters/DevinAdapter.h"
#include "VelmoCore/Adapters/KiloAdapter.h"
#include "VelmoCore/Adapters/KiroAdapter.h"
#include "VelmoCore/Adapters/OpenCodeAdapter.h"
#include "VelmoShared/Text/Text.h"

#include <gtest/gtest.h>

#include <map>

namespace velmo {
namespace {

using nlohmann::json;

using Generator = testing::RandomHooks;

// An ignored event has no payload to check, and anything else must be a permission, so a notice
// fails here. ASSERT_EQ leaves this function before the payload is dereferenced, which is possible
// only because the function returns void.
void expectSoundPayload(const HookEvent& event, const char* agent, const json& hook) {
  if (event.kind() == HookEvent::Kind::ignored) return;
  ASSERT_EQ(event.kind(), HookEvent::Kind::permission) << agent << " " << hook;
  const HookPayload& p = *event.payload();
  EXPECT_EQ(p.kind, VelmoRequest::Kind::permission);
  EXPECT_TRUE(p.options.empty());
  EXPECT_FALSE(p.permissionSuggestions || p.alwaysAllow);
  EXPECT_LE(Text::count(p.title), 4000u) << agent;
  EXPECT_LE(Text::count(p.detail), 4000u) << agent;
  EXPECT_TRUE(p.tool && !p.tool->empty()) << agent << " " << hook;
  // Tool input and risk come together or not at all; one without the other fails.
  EXPECT_EQ(p.toolInput.has_value(), p.risk.has_value()) << agent << " " << hook;
  if (p.toolInput) {
    // Malformed JSON makes parse throw, and at() throws when the single key is not command. Both
    // surface through the ASSERT_NO_THROW around the call in RandomHookObjects.
    const auto input = json::parse(*p.toolInput);
    EXPECT_TRUE(input.is_object() && input.size() == 1 && input.at("command").is_string()) << *p.toolInput;
  }
  if (p.session) {
    EXPECT_FALSE(p.session->empty()) << agent;
  }
}

void expectSoundClosure(const std::optional<Adapters::Closure>& closure, const char* agent) {
  if (closure) {
    EXPECT_FALSE(closure->session.empty()) << agent;
  }
}

// One agent with an adapter of its own: its events, and the keys its normalize needs, so that
// random objects reach past the first checks. Its protocol comes from the registry.
struct Target {
  const char* agent;
  std::vector<std::string> events;
  // A plain function pointer, so the lambdas in targets() cannot capture anything.
  void (*seed)(json&, Generator&);
  const Adapters::Agent::Protocol* protocol = nullptr;
};

std::vector<Target> targets() {
  std::vector<Target> all = {
      {"cursor", {"beforeShellExecution", "beforeMCPExecution", "stop"},
       [](json& h, Generator& g) {
         h["command"] = g.text();
         h["tool_name"] = g.text();
       }},
      {"devin", {"PermissionRequest", "PostToolUse", "Stop"}, [](json& h, Generator& g) { h["tool_name"] = g.text(); }},
      {"kiro", {"PermissionRequest", "PostToolUse", "Stop"},
       [](json& h, Generator& g) {
         h["tool_name"] = g.text();
         h["permission"] = json{{"command", g.text()}, {"paths", g.value(2)}};
       }},
      {"antigravity", {"PreToolUse"},
       [](json& h, Generator& g) { h["toolCall"] = json{{"name", g.text()}, {"args", g.object(1)}}; }},
      {"amp", {"tool.call"}, [](json& h, Generator& g) { h["tool"] = g.text(); }},
      {"opencode", {"permission.evaluate"},
       [](json& h, Generator& g) {
         h["action"] = g.text();
         h["resources"] = g.value(1);
       }},
      {"kilo", {"permission.asked", "permission.replied"},
       [](json& h, Generator& g) {
         // The random object is made first and the two keys are written over it, so type and
         // sessionID hold generated text whatever the object had there.
         json permission = g.object(1);
         permission["type"] = g.text();
         permission["sessionID"] = g.text();
         h["permission"] = std::move(permission);
       }},
  };
  for (auto& target : all) {
    const Adapters::Agent* row = Adapters::agent(target.agent);
    // Points into the registry's row without copying, so that row must outlive the target. An
    // unknown agent, or one without a protocol, gives null and fails the next check, an EXPECT
    // because ASSERT cannot be used in a function that returns a value.
    target.protocol = row && row->protocol ? &*row->protocol : nullptr;
    EXPECT_TRUE(target.protocol) << target.agent;
  }
  return all;
}

TEST(AdapterRobustness, RandomHookObjects) {
  Generator generate(20240611);
  const auto agents = targets();
  const EditDiff::FileReader files = oneFile();
  std::map<std::string, int> permissions;
  for (int round = 0; round < 3000; ++round) {
    for (const auto& target : agents) {
      json hook = generate.object(0);
      // Here and for the event below, three draws in four take the useful choice, so about 9
      // rounds in 16, some 1690 of 3000, have both the seeded keys and a listed event. A target
      // with three events gets each of them in about 560 of these, not far above the 500
      // permissions demanded at the end.
      if (generate.below(4) != 0) target.seed(hook, generate);
      const std::string event =
          generate.below(4) != 0 ? target.events[generate.below(target.events.size())] : generate.event();
      ASSERT_NO_THROW({
        const auto result = target.protocol->normalize(hook, event, files);
        if (result.kind() != HookEvent::Kind::ignored) ++permissions[target.agent];
        expectSoundPayload(result, target.agent, hook);
        if (target.protocol->closure) expectSoundClosure(target.protocol->closure(hook, event), target.agent);
      }) << target.agent << " " << event << " " << hook;
    }

    // The helpers behind the adapters also get a random object directly. Their results are
    // dropped, since only a throw counts as a failure.
    const json hook = generate.object(0);
    ASSERT_NO_THROW({
      CursorAdapter::mcpParameters(&hook);
      AntigravityAdapter::summarize(generate.text(), hook);
      AmpAdapter::summary(hook, generate.text());
    }) << hook;
    const std::string text = VelmoJSON::encode(hook);
    const EnvironmentMap devin{{"DEVIN_PROJECT_DIR", "/p"}};
    for (const auto& posted : {DevinAdapter::withProjectDir(devin, text), AntigravityAdapter::withEventName("PreToolUse", text)}) {
      const auto object = json::parse(posted);
      // One check serves both helpers, so it accepts the key of either. The parse above it already
      // fails the test if a helper returns broken JSON.
      EXPECT_TRUE(object.contains("cwd") || object.contains("hook_event_name")) << posted;
    }
    EXPECT_NO_THROW(DevinAdapter::isDevinRunningClaudeHook(devin, text));
  }
  // The seeds must carry enough rounds past the first checks for the test to mean anything.
  for (const auto& target : agents) EXPECT_GT(permissions[target.agent], 500) << target.agent;
}

TEST(AdapterRobustness, RandomAnswersGiveOneJSONObject) {
  Generator generate(7);
  const auto agents = targets();
  for (int round = 0; round < 500; ++round) {
    const auto answer = generate.answer();
    for (const auto& target : agents) {
      const std::string reply = target.protocol->render(answer);
      // A line break inside an answer's text must appear escaped, as a backslash and an n, so a
      // raw one means the reply was not encoded properly.
      EXPECT_EQ(reply.find('\n'), std::string::npos) << reply;
      const auto parsed = json::parse(reply);
      EXPECT_TRUE(parsed.is_object()) << reply;
      // Checks both directions: allow and deny must give a reply with content, and everything
      // else, such as allowAlways or a missing answer, must give exactly an empty object.
      EXPECT_EQ(parsed.empty(), !answer || !answer->decision ||
                                    (*answer->decision != VelmoAnswer::Decision::allow &&
                                     *answer->decision != VelmoAnswer::Decision::deny))
          << reply;
    }
  }
}

}  // namespace
}  // namespace velmo
