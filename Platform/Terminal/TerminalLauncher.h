#pragma once
// The start script in a new terminal. With VELMO_TERMINAL=tmux, in a detached tmux session
// "velmo-<start id>" (the script's own name without ".command"), which a user can attach to from
// any terminal; otherwise in a window of the desktop's terminal, x-terminal-emulator.
//
// The opener is waited for on the loop, never by blocking it: tmux must end with status 0
// within 15 seconds (else it is stopped and the launch fails). A terminal emulator may stay in
// the foreground as long as its window is open, so one that ends with 0, or still runs after a
// second, has opened the window; it is never stopped.

#include "Platform/Terminal/StartLauncher.h"
#include "Platform/Time/Clock.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmo {

class TerminalLauncher final : public StartLauncher {
 public:
  using Environment = std::map<std::string, std::string, std::less<>>;

  // The opener ran but did not open the terminal.
  struct LaunchError : std::runtime_error {
    using std::runtime_error::runtime_error;
  };

  enum class Opener { tmux, terminalEmulator };

  static constexpr std::chrono::seconds deadline{15};
  static constexpr std::chrono::seconds windowSettle{1};

  // tmux when VELMO_TERMINAL is exactly "tmux".
  static Opener opener(const Environment& environment);
  // The opener's words. tmux gets the script as several words, "/bin/zsh", "-f" and its path:
  // it would hand a single word to "sh -c", which expands whatever the path holds.
  static std::vector<std::string> command(Opener opener, const std::filesystem::path& script);

  // The environment chooses the opener, its PATH finds it, and the opener runs in it.
  TerminalLauncher(Clock& clock, Environment environment);

  // Throws std::system_error when the opener is missing or cannot be started, LaunchError when
  // it fails or misses its deadline.
  boost::asio::awaitable<void> launch(std::filesystem::path script) override;

 private:
  Clock& clock_;
  Environment environment_;
};

}  // namespace velmo
