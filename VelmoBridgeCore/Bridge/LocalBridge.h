#pragma once
// The cloud bridge as both of its hosts start it (velmo-bridge and the tray app): the log's start
// line, the Mac id, the cloud database's check, and one bridge over this computer's hub and the
// cloud store, run on an io_context of the host's until stopped.

#include "VelmoShared/Home/VelmoEnvironment.h"

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace boost::asio {
class io_context;
}

namespace velmo {

class LocalBridge {
 public:
  // Called for every line the bridge logs, from the io_context's thread; the host writes it to
  // the bridge log (and the app hands it to its model).
  using Log = std::function<void(const std::string&)>;

  // Why the bridge did not start, as the log's line says after "bridge not started: ".
  struct NotStarted : std::runtime_error {
    using std::runtime_error::runtime_error;
  };

  // Why the home folder cannot be used: another user who can write it could put their own
  // pairings there, or read the replies. Nothing is to be written into such a home, the log
  // included. Nothing when it is this user's alone.
  static std::optional<std::string> homeProblem(const EnvironmentMap& environment);

  // Logs "VelmoBridge <version> started", reads or makes the Mac id, checks the cloud database
  // and builds the bridge on `io`. Throws NotStarted once it has logged
  // "bridge not started: <why>".
  LocalBridge(boost::asio::io_context& io, const EnvironmentMap& environment, Log log);
  // Waits for the cloud store's call under way; destroy it once the io_context no longer runs.
  ~LocalBridge();
  LocalBridge(const LocalBridge&) = delete;
  LocalBridge& operator=(const LocalBridge&) = delete;

  // Starts the bridge's run on the io_context; `ended` is called there once it has ended, by
  // stop() or by a failure of its own.
  void start(std::function<void()> ended);
  // From any thread: asks the run to end.
  void stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velmo
