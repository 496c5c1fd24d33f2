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

}  // namespace velmo::Adapters
