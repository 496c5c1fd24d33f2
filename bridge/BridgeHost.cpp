/*
 * Runs the cloud bridge on a single-threaded event loop. commandLine settles the arguments first;
 * run then checks the home folder, takes over the stop signals, builds the bridge and stays in the
 * loop. A signal asks the bridge to stop, and the callback given to start ends the loop.
 */
#include "bridge/BridgeHost.h"

#include "VelmoBridgeCore/Bridge/LocalBridge.h"
#include "VelmoBridgeCore/Log/BridgeLog.h"
#include "Platform/Time/Clock.h"
#include "VelmoShared/Velmo.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <iostream>
#include <optional>
#include <string>

namespace velmo::BridgeHost {
namespace asio = boost::asio;

// Only the first argument is looked at.
std::optional<int> commandLine(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return std::nullopt;
  if (arguments[0] == "--version") {
    std::cout << Velmo::version << "\n";
    return 0;
  }
  if (arguments[0] == "--help") {
    std::cerr << "Usage: " << usage << "\n";
  } else {
    std::cerr << "velmo-bridge: unknown argument " << arguments[0] << ". Usage: " << usage << "\n";
  }
  return 2;
}

int run(const EnvironmentMap& environment) {
  if (const auto why = LocalBridge::homeProblem(environment)) {
    std::cerr << "velmo-bridge: " << *why << "\n";
    return 1;
  }

  asio::io_context io(1);
  // Taken over before the first line, so that a stop never finds the default action.
  asio::signal_set signals(io, SIGTERM, SIGINT);
  BridgeLog bridgeLog(BridgeLog::defaultURL(environment));
  // Declared outside the try so that it outlives the loop, whose signal handler refers to it.
  std::optional<LocalBridge> bridge;
  try {
    bridge.emplace(io, environment, [&bridgeLog](const std::string& line) { bridgeLog.write(line, Clock::system().date()); });
  } catch (const LocalBridge::NotStarted& why) {
    std::cerr << "velmo-bridge: bridge not started: " << why.what() << "\n";
    return 1;
  }
  // An error means the wait itself ended, for example by cancellation, and not that a signal came.
  signals.async_wait([&bridge](boost::system::error_code error, int) {
    if (!error) bridge->stop();
  });
  bridge->start([&io] { io.stop(); });
  io.run();
  return 0;
}

}  // namespace velmo::BridgeHost
