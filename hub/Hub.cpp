#include "hub/Hub.h"

#include "hub/CommandLine.h"
#include "hub/HomeLock.h"
#include "hub/HubLimits.h"
#include "hub/HubOutput.h"
#include "hub/HubRouter.h"
#include "hub/LANServices.h"
#include "Platform/HTTP/Server.h"
#include "Platform/Presence/SampledPresence.h"
#include "Platform/Presence/SystemPresence.h"
#include "VelmoCore/Actors/HomeWriter.h"
#include "VelmoCore/Conversations/ConversationStore.h"
#include "VelmoCore/LiveActivity/APNsHTTP/URLSessionHTTP.h"
#include "VelmoCore/LiveActivity/LiveActivityHub.h"
#include "VelmoCore/Messaging/HermesGateway.h"
#include "VelmoCore/Messaging/HermesTitles.h"
#include "VelmoCore/Messaging/MessageSender.h"
#include "VelmoCore/Remote/LANEndpoint.h"
#include "VelmoShared/Pairing/MacIdentity.h"
#include "VelmoShared/Pairing/PairingStore.h"
#include "VelmoCore/Relay/PhoneActivity.h"
#include "VelmoCore/Relay/PhonePresence.h"
#include "VelmoCore/RequestStore/RequestStore.h"
#include "VelmoCore/Start/AgentStarter.h"
#include "VelmoShared/Home/PrivateFile.h"
#include "VelmoShared/Conversations/MessagingSettings.h"
#include "VelmoShared/Home/Token.h"
#include "VelmoShared/Settings/RelaySettings.h"
#include "VelmoShared/Velmo.h"
#include "VelmoShared/Home/VelmoEnvironment.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>

namespace velmo {
namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// After SIGTERM or SIGINT the process is gone within this time, whatever still waits.
constexpr auto exitDeadline = 3s;
// Waiting hook calls are cut this long after the signal, so the loop can end on its own before
// the deadline; the watchdog thread ends the process at the deadline if the loop cannot.
constexpr auto cutAfter = 2500ms;
constexpr auto idleCheck = 20ms;
// What the watchdog says before it ends the process: the orderly stop did not finish in time,
// which its exit status reports as a failure.
constexpr std::string_view watchdogMessage = "the stop took longer than 3 seconds; exiting";
constexpr int watchdogExitStatus = 1;

constexpr std::int64_t retainedRequests = 500;
constexpr std::int64_t retainedEvents = 500;

// As many connections as the descriptors allow, with some kept for everything else.
std::size_t loopbackConnectionCap() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return HubLimits::maxLoopbackConnections;
  }
  const auto descriptors = static_cast<std::size_t>(limit.rlim_cur);
  if (descriptors < HubLimits::reservedDescriptors + HubLimits::leastLoopbackConnections) {
    return HubLimits::leastLoopbackConnections;
  }
  return std::min(descriptors - HubLimits::reservedDescriptors, HubLimits::maxLoopbackConnections);
}

HTTP::ServerSettings loopbackSettings(int port) {
  HTTP::ServerSettings settings;
  settings.address = std::string(VelmoEnvironment::host);
  settings.port = static_cast<std::uint16_t>(port);
  settings.backlog = 256;
  settings.reuseAddress = true;
  settings.limits = HTTP::HeaderLimits{.maxFieldBytes = 81'920, .maxHeaderBytes = 81'920, .maxFields = 1'000};
  // Any local user can connect: slow and silent clients must not take every descriptor.
  settings.headTimeout = HubLimits::requestHeadTimeout;
  settings.maxConnections = loopbackConnectionCap();
  return settings;
}

// Whoever else can write the home folder can put their own pairings or settings there. A home
// that cannot be made passes here: the token step says what is wrong.
void checkHome(const fs::path& home) {
  if (const auto why = PrivateFile::untrustedFolder(home)) {
    HubOutput::fail("the home folder " + home.string() + " cannot be used: " + *why);
  }
}

std::int64_t millisecondsSinceEpoch() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Every waiting hook call holds a connection open; the usual soft limit of 1,024 descriptors
// would turn callers away long before memory runs short.
void raiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

// Stops serving: no new connections, idle ones closed, answers still owed are sent. The loop
// ends once the last connection is gone, or once waiting calls are cut short of the deadline.
asio::awaitable<void> shutDown(asio::io_context& io, HTTP::Server& server, LANEndpoint* lan) {
  std::thread([] {
    std::this_thread::sleep_for(exitDeadline);
    HubOutput::log(watchdogMessage);
    ::_exit(watchdogExitStatus);
  }).detach();

  server.stop();
  if (lan) lan->stop();
  const auto cutAt = std::chrono::steady_clock::now() + cutAfter;
  asio::steady_timer pause(io);
  while (server.connectionCount() > 0 && std::chrono::steady_clock::now() < cutAt) {
    pause.expires_after(idleCheck);
    co_await pause.async_wait(asio::use_awaitable);
  }
  server.cut();
  if (lan) lan->cut();
  io.stop();
}

}  // namespace

int runHub(std::vector<std::string> arguments) {
  // Options: the environment, then the command line.
  const EnvironmentMap environment = processEnvironment();
  CommandLine commandLine;
  try {
    commandLine = CommandLine::parse(arguments, environment, HubOutput::redirectOutput);
  } catch (const StartupError& error) {
    HubOutput::fail(error.what());
  }
  if (commandLine.action == CommandLine::Action::printVersion) {
    HubOutput::printVersion();
    return 0;
  }
  if (commandLine.action == CommandLine::Action::printHelp) {
    HubOutput::print(CommandLine::help);
    return 0;
  }
  const HubOptions& options = commandLine.options;

  // Home folder, relay settings (a missing token file means a new install), then the token.
  // Files in the home folder that another user could have put there are ignored, with a word.
  PrivateFile::reportIgnoredFiles(HubOutput::log);
  const fs::path home = VelmoEnvironment::home(environment);
  checkHome(home);
  // Before anything in the home is written. A home that could not be made is left to the
  // token step to report.
  std::optional<FileLock> homeLock;
  std::error_code ignored;
  if (fs::is_directory(home, ignored)) homeLock.emplace(HomeLock::take(home));
  const fs::path tokenFile = home / Token::fileName;
  const bool newInstall = !fs::exists(fs::symlink_status(tokenFile, ignored));
  RelaySettings::createIfMissing(home, newInstall);
  std::string token;
  bool tokenWasReadable = false;
  try {
    token = Token::loadOrCreate(tokenFile, &tokenWasReadable);
  } catch (const std::exception& error) {
    HubOutput::fail("cannot read or create the token in " + home.string() + ": " + error.what());
  }
  if (tokenWasReadable) {
    HubOutput::log("the token file was readable by other users; its permissions were set back to 0600. Delete it "
                   "and restart to make a new token.");
  }
  raiseOpenFileLimit();

  asio::io_context io(1);

  // The request store. Its event numbers start at the start time in milliseconds, so a
  // cursor from an earlier run never falls inside this run's window.
  RequestStore store(io.get_executor(), Clock::system(), retainedRequests, retainedEvents, millisecondsSinceEpoch());

  PhonePresence phonePresence;

  // The Hermes gateway client, looked for once; none without a hermes executable, and every
  // service below then runs without it.
  const std::unique_ptr<HermesGateway> hermes = HermesGateway::local(environment);

  // The files the stores keep in the home folder are written on a thread of their own, so that
  // a large file or a slow disk never holds the loop; the thread finishes every write handed
  // over before the process ends.
  asio::thread_pool homeWriterThread(1);
  HomeWriter homeWriter(io.get_executor(), homeWriterThread.get_executor());

  // The conversation services.
  ConversationStore conversations(io.get_executor(), Clock::system(), home / ConversationStore::fileName,
                                  ConversationStore::defaultWriteInterval, homeWriter);
  conversations.startSweeping(std::chrono::seconds(30));
  PhoneActivity phoneActivity;
  HermesTitles hermesTitles(hermes.get(), Clock::system());
  // messaging.json is read for every send.
  const std::function<MessagingSettings()> messaging = [home] { return MessagingSettings::load(home); };
  MessageSender sender(conversations, messaging, hermes.get(), ImageInbox(home), &phoneActivity, Clock::system());

  // The agent starter, which reads start.json afresh for every start.
  const std::unique_ptr<AgentStarter> starter = AgentStarter::live(
      io.get_executor(), Clock::system(), home, environment, &conversations, &store, HubOutput::log);

  // Then the live-activity hub: pushing on or off from apns.json, and the pusher that takes the
  // phones' tokens from the loopback route and the LAN gate.
  const std::unique_ptr<LiveActivityPusher> live = LiveActivityHub::start(
      io.get_executor(), Clock::system(), store, conversations, homeWriter,
      LiveActivityHub::Settings{
          .home = home,
          .sandbox = options.sandbox,
          .environment = environment,
          .macID = std::nullopt,
          .macName = MacIdentity::name(),
          .log = HubOutput::log,
          .makeHTTP =
              [&io](const APNsEndpoint& endpoint) {
                return APNs::urlSessionHTTP(io.get_executor(), Clock::system(), endpoint.caFile);
              },
      });

  // With options.lan, the LAN endpoint, whose listener serves beside the loopback one.
  std::unique_ptr<LANEndpoint> lan;
  LANConversations lanConversations(conversations);
  LANTitles lanTitles(hermesTitles, conversations);
  LANSender lanSender(sender);
  if (options.lan) {
    std::optional<std::string> macID;
    try {
      macID = MacIdentity::macID(home);
    } catch (const std::exception&) {
      // The gate then runs without a Mac id.
    }
    try {
      RemoteServices services;
      services.liveTokens = live.get();
      services.conversations = &lanConversations;
      services.sender = &lanSender;
      services.titles = &lanTitles;
      services.messaging = messaging;
      services.starter = starter.get();
      lan = std::make_unique<LANEndpoint>(io, Clock::system(), LANSettings::fromEnvironment(environment, options.port),
                                          store, PairingStore(home), MacIdentity::name(), macID, phonePresence,
                                          services);
    } catch (const LANEndpoint::StartError& error) {
      HubOutput::fail(error.what());
    }
  }

  // The router and the loopback listener. Presence is sampled off the loop.
  const SampledPresence systemPresence(std::make_unique<SystemPresence>());
  const RouterServices services{
      .store = store,
      .token = token,
      .pairings = PairingStore(home),
      .macName = [] { return MacIdentity::name(); },
      .presence = phonePresence,
      .presenceSource = systemPresence,
      .phoneActivity = phoneActivity,
      // Nothing in the hub changes its own environment, so the home it started with is the one the
      // environment names now; reading the whole environment again cost more than the rest of a hook.
      .home = [home] { return home; },
      .clock = Clock::system(),
      .conversations = {.store = conversations, .sender = sender, .messaging = messaging, .starter = starter.get()},
      .live = live.get(),
  };
  HTTP::Server server(io, loopbackSettings(options.port), makeRouter(services));

  // Signals: neither ends the process by itself; both write the conversations now, then stop
  // serving.
  asio::signal_set signals(io, SIGTERM, SIGINT);
  signals.async_wait([&](const boost::system::error_code& error, int) {
    if (error) return;
    conversations.flush();
    asio::co_spawn(io, shutDown(io, server, lan.get()), asio::detached);
  });

  // Serve: both listeners bound before either banner says so.
  std::uint16_t port = 0;
  try {
    port = server.start();
  } catch (const boost::system::system_error& error) {
    HubOutput::fail("cannot listen on " + std::string(VelmoEnvironment::host) + ":" + std::to_string(options.port) +
                    ": " + error.code().message());
  }
  std::string lanBanner;
  if (lan) {
    try {
      lanBanner = lan->start();
    } catch (const boost::system::system_error& error) {
      HubOutput::fail(lan->startFailure(error.code().message()));
    }
    if (lanBanner.ends_with('\n')) lanBanner.pop_back();
  }
  HubOutput::writeLine("velmod " + std::string(Velmo::version) + " listening on " +
                       std::string(VelmoEnvironment::host) + ":" + std::to_string(port));
  if (lan) HubOutput::writeLine(lanBanner);
  try {
    io.run();
  } catch (const std::exception& error) {
    HubOutput::fail(std::string("server stopped: ") + error.what());
  }
  homeWriterThread.join();
  return 0;
}

}  // namespace velmo
