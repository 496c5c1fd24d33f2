#pragma once
// `velmo listen <agent>`: a phone message into an agent session that finished its turn.
// `listen claude`, Claude Code's asynchronous Stop hook, long-polls the hub for the session's
// next message and hands it over on standard error with exit 2; `listen codex` and `listen
// cursor`, their ordinary stop hooks, ask the hub once for the messages kept for the session
// and print the answer that makes the agent carry on with them. Both fail open: on every
// failure they exit 0 with nothing written.

#include "cli/HubClient.h"
#include "Platform/Time/Clock.h"
#include "VelmoShared/Home/VelmoEnvironment.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::ListenCommand {

inline constexpr double healthTimeoutSeconds = 1;
// The client waits this much longer than the poll asks the hub to wait.
inline constexpr std::int64_t pollMarginSeconds = 30;
// A hook's JSON is small; of a larger input no more than a byte past this is read.
inline constexpr std::size_t maxInputBytes = 1'048'576;
// More than any reply of the listen route.
inline constexpr std::size_t maxReplyBytes = 16 * 1024 * 1024;

// What the claude listener's loop does to the world: the program's asks the hub and sleeps,
// a test's follows a script on a clock of its own.
class World {
 public:
  virtual ~World() = default;
  virtual BootClock::time_point now() = 0;
  virtual void sleep(BootClock::duration span) = 0;
  // One poll asking the hub to wait `waitSeconds`; nullopt when no HTTP answer came (refused,
  // timed out).
  virtual std::optional<HubClient::Response> poll(std::int64_t waitSeconds, double timeoutSeconds) = 0;
};

// How a claude listener's polling ended.
struct Ending {
  enum class Kind {
    wake,        // a message to hand over, no earlier than the shortest run
    stop,        // the hub ended the listening
    hubGone,     // polls failed for longer than the hub may be away
    budgetUsed,  // the whole run's time is used up: say goodbye
  };
  Kind kind = Kind::stop;
  std::string text;
  bool operator==(const Ending&) const = default;
};

// Polls until one of the endings, the run having started at `start`; `pollSeconds` is the
// length of one poll.
Ending poll(World& world, BootClock::time_point start, std::int64_t pollSeconds);

// "/v1/listen/claude?wait=<W>&rearm=1".
std::string pollPath(std::int64_t waitSeconds);

// The session id of a Claude Code hook: its "session_id", when a valid one.
std::optional<std::string> claudeSession(std::string_view hookJSON);

// The kept messages in the reply to a next-stop listen ({"messages":[texts]}); nullopt when
// it is not that.
std::optional<std::vector<std::string>> taken(std::string_view reply);

[[noreturn]] void run(std::span<const std::string> arguments);

}  // namespace velmo::ListenCommand
