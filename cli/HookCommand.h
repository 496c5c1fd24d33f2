#pragma once
// `velmo hook <agent>`: the agent's hook JSON from standard input to the hub's hook route, and
// the agent's reply back on standard output. It fails open on every path: exit 0, nothing on
// standard error, and the adapters' pass-through answer (or nothing) when the hub gives no
// decision.

#include "VelmoShared/Home/VelmoEnvironment.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmo::HookCommand {

inline constexpr std::int64_t defaultWaitSeconds = 120;
// The client waits this much longer than it asks the hub to wait.
inline constexpr std::int64_t replyMarginSeconds = 15;
inline constexpr double healthTimeoutSeconds = 1;
// The hub's reply to a hook is built from the hook, which it takes up to 1 MiB of; a longer
// reply is not the hub's, and reading on would let it fill memory.
inline constexpr std::size_t maxReplyBytes = 16 * 1024 * 1024;
inline constexpr std::size_t maxEventNameLength = 40;
// The hub takes a hook of at most 1 MiB; of a longer one no more than a byte past that is read,
// and the agent gets the pass-through answer at once.
inline constexpr std::size_t maxInputBytes = 1'048'576;

struct Options {
  std::string agent;
  std::int64_t wait = defaultWaitSeconds;
  std::optional<std::string> event;
  bool operator==(const Options&) const = default;
};

// The options after the word "hook"; nullopt for any fault (the command then ends silently).
std::optional<Options> parse(std::span<const std::string> arguments);

// Whether the hook is to be left alone: Devin running Claude Code's hook, or Grok running
// another agent's.
bool skips(std::string_view agent, const EnvironmentMap& environment, std::string_view hookJSON);
// The hook JSON as it is posted: the event name of --event, Devin's project folder, Grok's
// event name.
std::string adjusted(const Options& options, const EnvironmentMap& environment, std::string hookJSON);

// "/v1/hooks/<agent>?wait=<N>".
std::string hookPath(const Options& options);
// The wait plus the margin, in seconds.
double postTimeout(const Options& options);

[[noreturn]] void run(std::span<const std::string> arguments);

}  // namespace velmo::HookCommand
