#include "bridge/BridgeHost.h"

#include "VelmoBridgeCore/Bridge/AlertBridge.h"
#include "VelmoBridgeCore/Hub/HTTPHubAnswerer.h"
#include "VelmoBridgeCore/Hub/HTTPHubEventSource.h"
#include "VelmoBridgeCore/Hub/PairingKeys.h"
#include "VelmoBridgeCore/Log/BridgeLog.h"
#include "VelmoBridgeCore/Store/CloudKitStores.h"
#include "VelmoBridgeCore/Bridge/BridgePresence.h"
#include "Platform/Cloud/CloudContainer.h"
#include "Platform/Presence/SampledPresence.h"
#include "Platform/Presence/SystemPresence.h"
#include "VelmoShared/Pairing/MacIdentity.h"
#include "VelmoShared/Cloud/AlertSchema.h"
#include "VelmoShared/Cloud/CloudKitAlertStore.h"
#include "VelmoShared/Home/PrivateFile.h"
#include "VelmoShared/Velmo.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

namespace velmo::BridgeHost {
namespace asio = boost::asio;
using namespace std::chrono_literals;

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

namespace {

// Why the cloud database's folder or file cannot be used; nothing without a container (the
// store then says so) or when they are this user's alone.
std::optional<std::string> cloudDatabaseProblem(const EnvironmentMap& environment) {
  const auto container = AlertSchema::containerIdentifier();
  if (!container) return std::nullopt;
  std::filesystem::path file;
  try {
    file = std::filesystem::absolute(CloudContainer::databaseFile(*container, environment));
  } catch (const std::exception&) {
    return std::nullopt;  // the store's first operation says what is wrong
  }
  if (const auto why = PrivateFile::untrustedFolder(file.parent_path())) {
    return "the cloud database folder " + file.parent_path().string() + " cannot be used: " + *why;
  }
  // A file that is there yet, with every folder on its way.
  std::error_code missing;
  if (std::filesystem::symlink_status(file, missing).type() == std::filesystem::file_type::not_found) {
    return std::nullopt;
  }
  if (const auto why = PrivateFile::untrustedPath(file)) {
    return "the cloud database " + file.string() + " cannot be used: " + *why;
  }
  return std::nullopt;
}

}  // namespace

int run(const EnvironmentMap& environment) {
  // As velmod: another user who can write the home could put their own pairings there, or read
  // the replies. Nothing is written into such a home, the log included.
  const std::filesystem::path home = VelmoEnvironment::home(environment);
  if (const auto why = PrivateFile::untrustedFolder(home)) {
    std::cerr << "velmo-bridge: the home folder " << home.string() << " cannot be used: " << *why << "\n";
    return 1;
  }

  asio::io_context io(1);
  // Taken over before the first line, so that a stop never finds the default action.
  asio::signal_set signals(io, SIGTERM, SIGINT);
  BridgeLog bridgeLog(BridgeLog::defaultURL(environment));
  const AlertBridge::Log log = [&bridgeLog](const std::string& line) { bridgeLog.write(line, Clock::system().date()); };
  log("VelmoBridge " + std::string(Velmo::version) + " started");
  const auto notStarted = [&log](const std::string& why) {
    const std::string message = "bridge not started: " + why;
    log(message);
    std::cerr << "velmo-bridge: " << message << "\n";
    return 1;
  };

  std::string macID;
  try {
    macID = MacIdentity::macID(home);
  } catch (...) {
    return notStarted("cannot read or create mac-id");
  }
  // Whoever else owns the database, or its folder, could read the replies or write requests.
  if (const auto why = cloudDatabaseProblem(environment)) return notStarted(*why);

  // One store serves as both the alert store and the reply store. Without a configured
  // container it fails every operation as a bad container, and the log says so.
  auto stores = std::make_shared<CloudKitStores>(
      std::make_shared<CloudKitAlertStore>(AlertSchema::containerIdentifier().value_or("")));
  const auto executor = io.get_executor();
  auto hub = std::make_shared<HTTPHubAnswerer>(HTTPHubAnswerer::local(executor, environment, std::nullopt));
  const AlertBridge::Sleep sleep = AlertBridge::clockSleep(Clock::system());
  // Read off the loop, as the hub reads it: a bus that does not answer must not hold a pass.
  const SampledPresence presence(std::make_unique<SystemPresence>());

  AlertBridge bridge(executor, AlertBridge::Setup{
                                   .source = std::make_shared<HTTPHubEventSource>(
                                       HTTPHubEventSource::local(executor, environment)),
                                   .store = stores,
                                   .macID = macID,
                                   .keys = PairingKeys::local(environment),
                                   .replies = stores,
                                   .answerer = std::make_shared<HTTPHubAnswerer>(
                                       HTTPHubAnswerer::local(executor, environment, VelmoAnswer::Channel::icloud)),
                                   .messenger = hub,
                                   .liveTokens = hub,
                                   .forgetter = hub,
                                   .starter = hub,
                                   .idleSeconds = [&presence] { return BridgePresence::idleSeconds(presence); },
                                   .sleep = sleep,
                                   .replySleep = sleep,
                                   .now = [] { return Clock::system().date(); },
                                   .statusInterval = AlertBridge::defaultStatusInterval,
                                   .flushSleep = sleep,
                                   .snapshotQuiet = AlertBridge::defaultSnapshotQuiet,
                                   .snapshotMaxDelay = AlertBridge::defaultSnapshotMaxDelay,
                                   .publishesConversations = [] { return true; },
                                   .startCapsCheckInterval = 10s,
                                   .startCapsQuiet = 3s,
                                   .startCapsHeartbeat = 3600,
                                   .log = log,
                               });

  asio::cancellation_signal stop;
  signals.async_wait([&stop](boost::system::error_code error, int) {
    if (!error) stop.emit(asio::cancellation_type::terminal);
  });
  asio::co_spawn(io, bridge.run(), asio::bind_cancellation_slot(stop.slot(), [&io](std::exception_ptr) { io.stop(); }));
  io.run();
  return 0;
}

}  // namespace velmo::BridgeHost
