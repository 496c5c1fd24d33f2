/*
 * Starts a script in a new terminal by running an opener program and judging how that program
 * ends. launch() picks the opener from the environment, builds its words, finds it on the search
 * path and spawns it, then suspends in exitWithin() until the opener exits or its time is up. What
 * a timeout means depends on the opener: failure for tmux, success for a terminal emulator.
 */
#include "Platform/Terminal/TerminalLauncher.h"

#include "Platform/Process/DetachedProcess.h"
#include "Platform/Process/Executable.h"
#include "Platform/Time/Timer.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>

namespace velmo {
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

// Stands in when the environment has no PATH entry; an empty PATH is used as it is.
constexpr std::string_view defaultSearchPath = "/usr/local/bin:/usr/bin:/bin";

// The opener's exit status when it ends within `limit`; nothing when it still runs then.
asio::awaitable<std::optional<int>> exitWithin(DetachedProcess& process, Clock& clock, Clock::duration limit) {
  const auto executor = co_await asio::this_coro::executor;
  Timer timer(executor, clock);
  if (process.exitDescriptor() < 0) {
    // A kernel without pidfds: look at the opener ten times a second.
    const Clock::time_point until = addSaturating(clock.now(), limit);
    for (;;) {
      // The status is looked at before the time, so an opener that ended just at the limit still
      // counts as ended.
      if (const auto status = process.poll()) co_return status;
      if (clock.now() >= until) co_return std::nullopt;
      // Each wait stops at the limit if that is nearer than 100 ms. A wait that returns false was
      // cut short and leads to the cancellation error below.
      if (!co_await timer.waitUntil(std::min(until, addSaturating(clock.now(), std::chrono::milliseconds(100))))) break;
    }
    throw boost::system::system_error(asio::error::operation_aborted, "the launch was cancelled");
  }
  // The stream descriptor closes what it owns, so it gets a duplicate and the process keeps its
  // own.
  const int descriptor = ::dup(process.exitDescriptor());
  if (descriptor < 0) throw std::system_error(errno, std::generic_category(), "pidfd");
  asio::posix::stream_descriptor exit(executor, descriptor);
  // Whichever wait ends first cancels the other; index 0 is the opener's exit, index 1 the timer.
  // as_tuple delivers a failed wait as an error code instead of an exception.
  const auto first = co_await (exit.async_wait(asio::posix::stream_descriptor::wait_read,
                                               asio::as_tuple(asio::use_awaitable)) ||
                               timer.waitFor(limit));
  if (first.index() == 1) {
    // The opener may have ended just as the timer did, so it is polled once more; still running
    // gives nothing.
    if (std::get<1>(first)) co_return process.poll();
  } else if (!std::get<0>(std::get<0>(first))) {
    // A pidfd becomes readable when its process has ended, so the status can be collected here
    // without holding up the loop.
    co_return process.wait();
  }
  throw boost::system::system_error(asio::error::operation_aborted, "the launch was cancelled");
}

}  // namespace

TerminalLauncher::Opener TerminalLauncher::opener(const Environment& environment) {
  const auto chosen = environment.find("VELMO_TERMINAL");
  return chosen != environment.end() && chosen->second == "tmux" ? Opener::tmux : Opener::terminalEmulator;
}

std::vector<std::string> TerminalLauncher::command(Opener opener, const std::filesystem::path& script) {
  if (opener == Opener::tmux) {
    return {"tmux", "new-session", "-d", "-s", "velmo-" + script.stem().string(), "/bin/zsh", "-f", script.string()};
  }
  return {"x-terminal-emulator", "-e", script.string()};
}

TerminalLauncher::TerminalLauncher(Clock& clock, Environment environment)
    : clock_(clock), environment_(std::move(environment)) {}

// The path is taken by value because the body runs once awaited, when a referenced argument might
// be gone.
asio::awaitable<void> TerminalLauncher::launch(std::filesystem::path script) {
  const Opener which = opener(environment_);
  const std::vector<std::string> words = command(which, script);
  const auto searchPath = environment_.find("PATH");
  const auto program =
      Executable::find(searchPath != environment_.end() ? std::string_view(searchPath->second) : defaultSearchPath,
                       words.front());
  if (!program) throw std::system_error(ENOENT, std::generic_category(), words.front() + " not found");

  DetachedProcess process = DetachedProcess::spawn(*program, words, environment_);
  const auto limit = which == Opener::tmux ? Clock::duration(deadline) : Clock::duration(windowSettle);
  const std::optional<int> status = co_await exitWithin(process, clock_, limit);
  if (!status) {
    if (which == Opener::terminalEmulator) co_return;  // its window is open
    // Stopped before the throw, so that the opener is not left running after a launch reported as
    // failed.
    process.terminate();
    throw LaunchError("tmux did not open the session within " + std::to_string(deadline.count()) + " seconds");
  }
  // This holds for both openers: a terminal emulator that ends with status 1 within its second is
  // a failed launch too.
  if (*status != 0) throw LaunchError(words.front() + " ended with status " + std::to_string(*status));
}

}  // namespace velmo
