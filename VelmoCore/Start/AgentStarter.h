#pragma once
// Starts a coding agent for the phone: checks the request in a fixed order, writes the prompt
// and a self-deleting script into the starts folder, has a terminal open the script, leaves the
// conversation store an expectation for the new session and the request store a notice, and
// remembers the outcome of every start id, so that a repeated request gets the same answer
// without a second start.
//
// Belongs to the hub's loop. Starts run one at a time, in the order they came: a launch waits
// for its opener on the loop without holding it, and the next start waits its turn. A start
// goes on when its caller is cancelled, so that its outcome is remembered for the repeat.

#include "Platform/Time/Clock.h"
#include "VelmoShared/Start/StartFolders.h"
#include "VelmoShared/Home/VelmoEnvironment.h"
#include "VelmoShared/Start/StartOptions.h"
#include "VelmoShared/Start/StartRequest.h"
#include "VelmoShared/Start/StartSettings.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmo {

class ConversationStore;
class RequestStore;
class StartLauncher;

// At most `limit` starts within any `window` on the boot timeline.
struct StartRateLimit {
  int limit = StartSettings::maxStartsPerWindow;
  Clock::duration window = std::chrono::duration_cast<Clock::duration>(StartSettings::rateWindow);
  std::vector<Clock::time_point> times;

  // True, and the slot taken, when fewer than `limit` times lie less than `window` before `t`.
  bool take(Clock::time_point t);
  bool operator==(const StartRateLimit&) const = default;
};

class AgentStarter {
 public:
  // Start ids whose outcomes are remembered; the oldest is forgotten first.
  static constexpr std::size_t rememberedStarts = 200;
  // At most this much of the prompt stands in the notice.
  static constexpr std::size_t noticePromptLength = 120;
  static constexpr std::string_view noticeTitle = "Started from iPhone";

  struct Refused {
    std::string code;
    bool operator==(const Refused&) const = default;
  };
  using Outcome = std::variant<RemoteStarted, Refused>;

  using Log = std::function<void(std::string_view line)>;

  struct Services {
    std::filesystem::path home{};
    // start.json, read afresh for every offer and every start.
    std::function<StartSettings()> settings{};
    // The agent's executable.
    std::function<std::optional<std::filesystem::path>(std::string_view agent)> locate{};
    std::shared_ptr<StartLauncher> launcher{};
    // Without them the expectation or the notice is left out.
    ConversationStore* conversations = nullptr;
    RequestStore* requests = nullptr;
    // The hub's environment, of which the script passes VELMO_HOME and VELMO_PORT on.
    EnvironmentMap environment{};
    // The session id given to claude: a random lower-case UUID unless replaced.
    std::function<std::string()> makeSessionID{};
    StartFolders::Resolver resolve = StartFolders::resolve;
    Log log{};
  };

  // The clock gives the wall-clock time of the files, the notice and the expectation, and the
  // boot timeline of the rate limit; it and the stores must outlive the starter, and the
  // starter its starts.
  AgentStarter(boost::asio::any_io_executor executor, Clock& clock, Services services);
  ~AgentStarter();
  AgentStarter(const AgentStarter&) = delete;
  AgentStarter& operator=(const AgentStarter&) = delete;

  // The hub's starter: start.json of `home`, the agents found from the environment and the
  // user's home folder, a terminal of the environment's choice.
  static std::unique_ptr<AgentStarter> live(boost::asio::any_io_executor executor, Clock& clock,
                                            std::filesystem::path home, const EnvironmentMap& environment,
                                            ConversationStore* conversations, RequestStore* requests, Log log);

  // The agents found, and the allowed folders with their last use, when the settings allow
  // starting at all.
  StartOptions options() const;

  // Never throws but when the awaiting coroutine is cancelled (operation_aborted); the start
  // itself then still runs to its end.
  boost::asio::awaitable<Outcome> start(StartRequest request, std::string via);

 private:
  struct Job;

  boost::asio::awaitable<void> drain();
  boost::asio::awaitable<Outcome> remembered(const StartRequest& request, const std::string& via);
  boost::asio::awaitable<Outcome> run(const StartRequest& request, const std::string& via);

  boost::asio::any_io_executor executor_;
  Clock& clock_;
  Services services_;
  StartRateLimit limit_;
  std::map<std::string, Outcome, std::less<>> outcomes_;
  std::deque<std::string> order_;
  std::deque<std::shared_ptr<Job>> queue_;
  bool draining_ = false;
};

}  // namespace velmo
