#pragma once
// One row per agent: everything the code knows about an agent, in one place. The named sets
// (permissionAgents, questionAgents, RelayGate::promptAfterHook, ReadOnlyPass::shellTools, ...)
// are read from these rows; adding an agent is one row here and, for an agent with a protocol
// of its own, one adapter file.

#include "VelmoCore/Adapters/HookPayload.h"
#include "VelmoCore/Diffs/EditDiff.h"
#include "VelmoShared/Home/VelmoEnvironment.h"
#include "VelmoShared/Requests/VelmoRequest.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmo::Adapters {

struct Agent {
  // An adapter of the agent's own: its hook object (with the event name the hook gives)
  // becomes a request or a closure, and an answer its reply.
  struct Protocol {
    HookEvent (*normalize)(const nlohmann::json& object, std::string_view event,
                           const EditDiff::FileReader& readFile) = nullptr;
    // nullptr: the agent's hooks close nothing.
    std::optional<Closure> (*closure)(const nlohmann::json& object, std::string_view event) = nullptr;
    std::string (*render)(const std::optional<VelmoAnswer>& answer) = nullptr;
    // What `velmo hook` prints without a decision, by event; nullptr: nothing.
    std::optional<std::string> (*noDecision)(std::string_view event) = nullptr;
  };

  // What an agent of the common protocol relays.
  enum class Role {
    permissions,  // permission requests and turn ends, besides its notices
    notices,      // notices only
  };

  // Which of the agent's own suggestions to allow a call for good are offered.
  enum class AlwaysAllow {
    none,
    rules,          // any rule, in the widest destination the suggestions name
    terminalRules,  // only rules for its terminal tool with a command, in its own scope
  };

  // How its notifications read.
  enum class Notices {
    titled,  // a title and a message of their own
    typed,   // a message with the call's details, and a type that marks a permission prompt
  };

  // One word of the command line that starts the agent for the phone, after the program.
  struct StartWord {
    enum class Kind {
      literal,       // the text
      folder,        // the folder it starts in
      session,       // the text, then the session's id, when the start names one
      prompt,        // the prompt
      joinedPrompt,  // the text directly followed by the prompt, as one word
    };
    Kind kind = Kind::literal;
    std::string_view text{};
  };

  // How a start from the phone runs the agent.
  struct Start {
    std::span<const StartWord> words;
    // Where its own installer puts its program under the home folder, tried after
    // ~/.local/bin; empty: nowhere of its own.
    std::string_view homeBinary{};

    // The start names the session, so that its conversation is known before the agent runs.
    constexpr bool namesSession() const {
      for (const StartWord& word : words) {
        if (word.kind == StartWord::Kind::session) return true;
      }
      return false;
    }
  };

  std::string_view name{};
  // nullopt: the common protocol.
  std::optional<Protocol> protocol{};
  // In the common protocol.
  Role role = Role::permissions;
  // Its questions and plans can be answered from the phone.
  bool asksQuestions = false;
  // It shows its own prompt only after the hook returns, so a waiting request is watched.
  bool promptsAfterHook = false;
  // The shell tool whose commands the read-only pass judges; empty: the pass serves it not.
  std::string_view readOnlyShellTool{};
  AlwaysAllow alwaysAllow = AlwaysAllow::none;
  // In the common protocol.
  Notices notices = Notices::titled;
  // The tool whose input is one patch over several files, summarized and diffed from it;
  // empty: none.
  std::string_view patchTool{};
  // The tool with which it asks the user a question of its own, answered with typed text;
  // empty: none.
  std::string_view clarifyTool{};
  // None: the phone cannot start it.
  std::optional<Start> start{};

  // What `velmo hook` does for the agent besides posting the hook:
  // the hook JSON as the hub should read it (nullptr: unchanged);
  std::string (*prepareHook)(const EnvironmentMap& environment, std::string_view hookJSON) = nullptr;
  // true when this agent is what runs a hook installed for `agent`, which is then skipped;
  bool (*runsHookOf)(std::string_view agent, const EnvironmentMap& environment, std::string_view hookJSON) = nullptr;
  // what to print after the hub replied (`hubReply`) or could not be reached (nullptr: the
  // forwarded reply, else the output without a decision).
  std::optional<std::string> (*output)(std::string_view hookJSON,
                                       const std::optional<std::string_view>& hubReply) = nullptr;
};

// Every agent, in a fixed order.
std::span<const Agent> agents();
// The row of the agent with exactly this name; nullptr for any other name.
const Agent* agent(std::string_view name);
// Whether the tool is the agent's patch tool, or its clarify tool; false for an agent without.
bool isPatchTool(std::string_view agent, std::string_view tool);
bool isClarifyTool(std::string_view agent, std::string_view tool);

}  // namespace velmo::Adapters
