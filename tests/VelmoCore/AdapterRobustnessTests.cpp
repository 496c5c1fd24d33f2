// Random hook objects, built from the keys and values the adapters read, never make an
// adapter throw, and whatever they yield keeps the shape the hub relies on.

#include "AdapterTesting.h"

#include "VelmoCore/Adapters/AmpAdapter.h"
#include "VelmoCore/Adapters/AntigravityAdapter.h"
#include "VelmoCore/Adapters/CursorAdapter.h"
#include "VelmoCore/Adapters/DevinAdapter.h"
#include "VelmoCore/Adapters/KiloAdapter.h"
#include "VelmoCore/Adapters/KiroAdapter.h"
#include "VelmoCore/Adapters/OpenCodeAdapter.h"
#include "VelmoShared/Text/Text.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>

namespace velmo {
namespace {

using nlohmann::json;

const std::vector<std::string> keys{
    "session_id", "conversation_id", "conversationId", "cwd", "workspace_roots", "workspacePaths", "command",
    "tool_name", "tool", "tool_input", "input", "mcp_server_name", "files", "action", "resources", "metadata",
    "permission", "type", "sessionID", "patterns", "pattern", "title", "paths", "toolCall", "name", "args",
    "CommandLine", "Cwd", "TargetFile", "Path", "Content", "Append", "Target", "Replacement", "CodeContent",
    "TargetContent", "ReplacementContent", "ReplacementChunks", "path", "file_path", "filePath", "filepath",
    "old_str", "new_str", "content", "transcript_path", "hook_event_name"};

const std::vector<std::string> events{
    "beforeShellExecution", "beforeMCPExecution", "stop", "sessionEnd", "PermissionRequest", "PostToolUse", "Stop",
    "SessionEnd", "UserPromptSubmit", "PreToolUse", "tool.call", "permission.evaluate", "permission.asked",
    "permission.replied", "other"};

const std::vector<std::string> texts{
    "", " ", "\n\t", "ls -la", "rm -rf /", "bash", "shell", "exec", "execute_bash", "edit_file", "create_file",
    "run_command", "write_file", "edit_file", "write_to_file", "replace_file_content", "multi_replace_file_content",
    "/w/a.c", "/w/old.txt", "a/b", "x\u202Ey", "z\u200Bw", "caf\u00e9", "\u0430pple", "{\"command\":\"ls\"}", "[1,2]", "42",
    "{broken", "a\nb\nc\n", std::string(5000, 'x')};

class Generator {
 public:
  explicit Generator(unsigned seed) : random_(seed) {}

  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

  json value(int depth) {
    switch (below(depth > 2 ? 5 : 8)) {
      case 0: return nullptr;
      case 1: return below(2) == 0;
      case 2: return static_cast<int>(below(100)) - 50;
      case 3: return 0.5;
      case 4: return texts[below(texts.size())];
      case 5: {
        json list = json::array();
        for (std::size_t i = below(4); i > 0; --i) list.push_back(value(depth + 1));
        return list;
      }
      default: return object(depth + 1);
    }
  }

  json object(int depth) {
    json out = json::object();
    for (std::size_t i = below(8); i > 0; --i) out[keys[below(keys.size())]] = value(depth);
    return out;
  }

  std::string event() { return events[below(events.size())]; }
  std::string text() { return texts[below(texts.size())]; }

  std::optional<VelmoAnswer> answer() {
    if (below(5) == 0) return std::nullopt;
    VelmoAnswer a;
    if (below(6) != 0) a.decision = static_cast<VelmoAnswer::Decision>(below(6));
    if (below(2) == 0) a.text = text();
    if (below(2) == 0) a.note = text();
    return a;
  }

 private:
  std::mt19937 random_;
};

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
  EXPECT_EQ(p.toolInput.has_value(), p.risk.has_value()) << agent << " " << hook;
  if (p.toolInput) {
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

using Normalize = std::function<HookEvent(const json&, std::string_view)>;
using Close = std::function<std::optional<Adapters::Closure>(const json&, std::string_view)>;

// One agent: its own events, and the keys its normalize needs, so that random objects reach
// past the first checks.
struct Target {
  const char* agent;
  std::vector<std::string> events;
  void (*seed)(json&, Generator&);
  Normalize normalize;
  Close closure;
};

std::vector<Target> targets() {
  const EditDiff::FileReader files = oneFile();
  const auto cursorClosure = [](const json& hook, std::string_view) -> std::optional<Adapters::Closure> {
    if (auto session = CursorAdapter::session(hook)) return Adapters::Closure{*session, std::nullopt};
    return std::nullopt;
  };
  const auto kiloClosure = [](const json& hook, std::string_view) -> std::optional<Adapters::Closure> {
    const auto asked = KiloAdapter::permission(hook);
    if (!asked) return std::nullopt;
    auto summary = KiloAdapter::summary(asked->object, asked->type);
    EXPECT_FALSE(asked->type.empty());
    return Adapters::Closure{asked->session, Adapters::Closure::ToolCall{summary.title, summary.detail}};
  };
  return {
      {"cursor", {"beforeShellExecution", "beforeMCPExecution", "stop"},
       [](json& h, Generator& g) {
         h["command"] = g.text();
         h["tool_name"] = g.text();
       },
       CursorAdapter::normalize, cursorClosure},
      {"devin", {"PermissionRequest", "PostToolUse", "Stop"},
       [](json& h, Generator& g) { h["tool_name"] = g.text(); }, DevinAdapter::normalize, DevinAdapter::closure},
      {"kiro", {"PermissionRequest", "PostToolUse", "Stop"},
       [](json& h, Generator& g) {
         h["tool_name"] = g.text();
         h["permission"] = json{{"command", g.text()}, {"paths", g.value(2)}};
       },
       KiroAdapter::normalize, KiroAdapter::closure},
      {"antigravity", {"PreToolUse"},
       [](json& h, Generator& g) { h["toolCall"] = json{{"name", g.text()}, {"args", g.object(1)}}; },
       [files](const json& h, std::string_view e) { return AntigravityAdapter::normalize(h, e, files); }, nullptr},
      {"amp", {"tool.call"}, [](json& h, Generator& g) { h["tool"] = g.text(); },
       [files](const json& h, std::string_view e) { return AmpAdapter::normalize(h, e, files); }, nullptr},
      {"opencode", {"permission.evaluate"},
       [](json& h, Generator& g) {
         h["action"] = g.text();
         h["resources"] = g.value(1);
       },
       OpenCodeAdapter::normalize, nullptr},
      {"kilo", {"permission.asked", "permission.replied"},
       [](json& h, Generator& g) {
         json permission = g.object(1);
         permission["type"] = g.text();
         permission["sessionID"] = g.text();
         h["permission"] = std::move(permission);
       },
       KiloAdapter::normalize, kiloClosure},
  };
}

TEST(AdapterRobustness, RandomHookObjects) {
  Generator generate(20240611);
  const auto agents = targets();
  std::map<std::string, int> permissions;
  for (int round = 0; round < 3000; ++round) {
    for (const auto& target : agents) {
      json hook = generate.object(0);
      if (generate.below(4) != 0) target.seed(hook, generate);
      const std::string event =
          generate.below(4) != 0 ? target.events[generate.below(target.events.size())] : generate.event();
      ASSERT_NO_THROW({
        const auto result = target.normalize(hook, event);
        if (result.kind() != HookEvent::Kind::ignored) ++permissions[target.agent];
        expectSoundPayload(result, target.agent, hook);
        if (target.closure) expectSoundClosure(target.closure(hook, event), target.agent);
      }) << target.agent << " " << event << " " << hook;
    }

    const json hook = generate.object(0);
    ASSERT_NO_THROW({
      CursorAdapter::mcpParameters(&hook);
      AntigravityAdapter::summarize(generate.text(), hook);
      AmpAdapter::summary(hook, generate.text());
    }) << hook;
    const std::string text = hook.dump();
    const EnvironmentMap devin{{"DEVIN_PROJECT_DIR", "/p"}};
    for (const auto& posted : {DevinAdapter::withProjectDir(devin, text), AntigravityAdapter::withEventName("PreToolUse", text)}) {
      const auto object = json::parse(posted);
      EXPECT_TRUE(object.contains("cwd") || object.contains("hook_event_name")) << posted;
    }
    EXPECT_NO_THROW(DevinAdapter::isDevinRunningClaudeHook(devin, text));
  }
  // The seeds must carry enough rounds past the first checks for the test to mean anything.
  for (const auto& target : agents) EXPECT_GT(permissions[target.agent], 500) << target.agent;
}

TEST(AdapterRobustness, RandomAnswersGiveOneJSONObject) {
  using Render = std::string (*)(const std::optional<VelmoAnswer>&);
  const Render renders[] = {CursorAdapter::render,   DevinAdapter::render, AntigravityAdapter::render,
                            AmpAdapter::render,      OpenCodeAdapter::render, KiloAdapter::render,
                            KiroAdapter::render};
  Generator generate(7);
  for (int round = 0; round < 500; ++round) {
    const auto answer = generate.answer();
    for (const auto render : renders) {
      const std::string reply = render(answer);
      EXPECT_EQ(reply.find('\n'), std::string::npos) << reply;
      const auto parsed = json::parse(reply);
      EXPECT_TRUE(parsed.is_object()) << reply;
      EXPECT_EQ(parsed.empty(), !answer || !answer->decision ||
                                    (*answer->decision != VelmoAnswer::Decision::allow &&
                                     *answer->decision != VelmoAnswer::Decision::deny))
          << reply;
    }
  }
}

}  // namespace
}  // namespace velmo
