#include "hub/Hub.h"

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
#include "VelmoCore/Relay/PhoneActivity.h"
#include "VelmoCore/Relay/PhonePresence.h"
#include "VelmoCore/Remote/LANEndpoint.h"
#include "VelmoCore/RequestStore/RequestStore.h"
#include "VelmoCore/Start/AgentStarter.h"
#include "VelmoShared/Conversations/MessagingSettings.h"
#include "VelmoShared/Home/PrivateFile.h"
#include "VelmoShared/Home/Token.h"
#include "VelmoShared/Home/VelmoEnvironment.h"
#include "VelmoShared/Pairing/MacIdentity.h"
#include "VelmoShared/Pairing/PairingStore.h"
#include "VelmoShared/Settings/RelaySettings.h"
#include "VelmoShared/Velmo.h"
#include "hub/CommandLine.h"
#include "hub/HomeLock.h"
#include "hub/HubLimits.h"
#include "hub/HubOutput.h"
#include "hub/HubRouter.h"
#include "hub/LANServices.h"
#include "hub/StopWatchdog.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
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

namespace velmo {
namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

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
  if (const auto why = VelmoEnvironment::homeProblem(home)) HubOutput::fail(*why);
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

// What the hub needs of its home folder before it builds anything: the folder, its lock (one hub
// per home) and the token.
struct PreparedHome {
  fs::path folder;
  std::optional<FileLock> lock;
  std::string token;
};

PreparedHome prepareHome(const EnvironmentMap& environment) {
  // Files in the home folder that another user could have put there are ignored, with a word.
  PrivateFile::reportIgnoredFiles(HubOutput::log);
  PreparedHome home;
  home.folder = VelmoEnvironment::home(environment);
  checkHome(home.folder);
  // Before anything in the home is written. A home that could not be made is left to the
  // token step to report.
  std::error_code ignored;
  if (fs::is_directory(home.folder, ignored)) home.lock.emplace(HomeLock::take(home.folder));
  // Relay settings first: a missing token file means a new install.
  const fs::path tokenFile = home.folder / Token::fileName;
  const bool newInstall = !fs::exists(fs::symlink_status(tokenFile, ignored));
  RelaySettings::createIfMissing(home.folder, newInstall);
  bool tokenWasReadable = false;
  try {
    home.token = Token::loadOrCreate(tokenFile, &tokenWasReadable);
  } catch (const std::exception& error) {
    HubOutput::fail("cannot read or create the token in " + home.folder.string() + ": " + error.what());
  }
  if (tokenWasReadable) {
    HubOutput::log("the token file was readable by other users; its permissions were set back to 0600. Delete it "
                   "and restart to make a new token.");
  }
  return home;
}

// With options.lan, the LAN endpoint, whose listener serves beside the loopback one.
std::unique_ptr<LANEndpoint> makeLAN(asio::io_context& io, const HubOptions& options, const EnvironmentMap& environment,
                                     const fs::path& home, RequestStore& store, PhonePresence& presence,
                                     RemoteServices services) {
  if (!options.lan) return nullptr;
  std::optional<std::string> macID;
  try {
    macID = MacIdentity::macID(home);
  } catch (const std::exception&) {
    // The gate then runs without a Mac id.
  }
  try {
    return std::make_unique<LANEndpoint>(io, Clock::system(), LANSettings::fromEnvironment(environment, options.port),
                                         store, PairingStore(home), MacIdentity::name(), macID, presence, services);
  } catch (const LANEndpoint::StartError& error) {
    HubOutput::fail(error.what());
  }
}

// The hub's services on its one loop, each member built after those it uses, in the hub's
// start-up order, and gone in the reverse order.
struct HubServices {
  HubServices(const HubOptions& options, const EnvironmentMap& environment, const fs::path& home,
              const std::string& token)
      : options(options), environment(environment), home(home), token(token) {
    conversations.startSweeping(std::chrono::seconds(30));
  }

  const HubOptions& options;
  const EnvironmentMap& environment;
  const fs::path& home;
  const std::string& token;

  asio::io_context io{1};

  // The request store. Its event numbers start at the start time in milliseconds, so a cursor
  // from an earlier run never falls inside this run's window.
  RequestStore store{io.get_executor(), Clock::system(), retainedRequests, retainedEvents, millisecondsSinceEpoch()};

  PhonePresence phonePresence;

  // The Hermes gateway client, looked for once; none without a hermes executable, and every
  // service below then runs without it.
  const std::unique_ptr<HermesGateway> hermes = HermesGateway::local(environment);

  // The files the stores keep in the home folder are written on a thread of their own, so that a
  // large file or a slow disk never holds the loop; the thread finishes every write handed over
  // before the process ends.
  asio::thread_pool homeWriterThread{1};
  HomeWriter homeWriter{io.get_executor(), homeWriterThread.get_executor()};

  // The conversation services.
  ConversationStore conversations{io.get_executor(), Clock::system(), home / ConversationStore::fileName,
                                  ConversationStore::defaultWriteInterval, homeWriter};
  PhoneActivity phoneActivity;
  HermesTitles hermesTitles{hermes.get(), Clock::system()};
  // messaging.json is read for every send.
  const std::function<MessagingSettings()> messaging = [home = home] { return MessagingSettings::load(home); };
  MessageSender sender{conversations, messaging, hermes.get(), ImageInbox(home), &phoneActivity, Clock::system()};

  // The agent starter, which reads start.json afresh for every start.
  const std::unique_ptr<AgentStarter> starter =
      AgentStarter::live(io.get_executor(), Clock::system(), home, environment, &conversations, &store, HubOutput::log);

  // Then the live-activity hub: pushing on or off from apns.json, and the pusher that takes the
  // phones' tokens from the loopback route and the LAN gate.
  const std::unique_ptr<LiveActivityPusher> live =
      LiveActivityHub::start(io.get_executor(), Clock::system(), store, conversations, homeWriter,
                             LiveActivityHub::Settings{
                                 .home = home,
                                 .sandbox = options.sandbox,
                                 .environment = environment,
                                 .macID = std::nullopt,
                                 .macName = MacIdentity::name(),
                                 .log = HubOutput::log,
                                 .makeHTTP =
                                     [&io = io](const APNsEndpoint& endpoint) {
                                       return APNs::urlSessionHTTP(io.get_executor(), Clock::system(), endpoint.caFile);
                                     },
                             });

  // The LAN endpoint and what its gate reaches of the services above.
  LANConversations lanConversations{conversations};
  LANTitles lanTitles{hermesTitles, conversations};
  LANSender lanSender{sender};
  const std::unique_ptr<LANEndpoint> lan = makeLAN(io, options, environment, home, store, phonePresence,
                                                   RemoteServices{.conversations = &lanConversations,
                                                                  .sender = &lanSender,
                                                                  .titles = &lanTitles,
                                                                  .messaging = messaging,
                                                                  .liveTokens = live.get(),
                                                                  .starter = starter.get()});

  // The router and the loopback listener. Presence is sampled off the loop.
  const SampledPresence systemPresence{std::make_unique<SystemPresence>()};
  const RouterServices routes{
      .store = store,
      .token = token,
      .pairings = PairingStore(home),
      .macName = [] { return MacIdentity::name(); },
      .presence = phonePresence,
      .presenceSource = systemPresence,
      .phoneActivity = phoneActivity,
      // Nothing in the hub changes its own environment, so the home it started with is the one the
      // environment names now; reading the whole environment again cost more than the rest of a hook.
      .home = [home = home] { return home; },
      .clock = Clock::system(),
      .conversations = {.store = conversations, .sender = sender, .messaging = messaging, .starter = starter.get()},
      .live = live.get(),
  };
  HTTP::Server server{io, loopbackSettings(options.port), makeRouter(routes)};
};

// Stops serving: no new connections, idle ones closed, answers still owed are sent. The loop
// ends once the last connection is gone, or once waiting calls are cut at their point in the
// stop's budget.
asio::awaitable<void> shutDown(HubServices& hub, std::chrono::steady_clock::time_point signalled) {
  using namespace asio::experimental::awaitable_operators;
  hub.server.stop();
  if (hub.lan) hub.lan->stop();
  asio::steady_timer cut(hub.io, signalled + StopBudget::cutAt);
  co_await (hub.server.drained() || cut.async_wait(asio::use_awaitable));
  hub.server.cut();
  if (hub.lan) hub.lan->cut();
  hub.io.stop();
}

// Serves until SIGTERM or SIGINT and the orderly stop. Neither signal ends the process by
// itself: both write the conversations now, set the watchdog going, then stop serving.
void serve(HubServices& hub, std::optional<StopWatchdog>& watchdog) {
  asio::signal_set signals(hub.io, SIGTERM, SIGINT);
  signals.async_wait([&](const boost::system::error_code& error, int) {
    if (error) return;
    const auto signalled = std::chrono::steady_clock::now();
    watchdog.emplace(StopBudget::deadline, [] {
      HubOutput::log(watchdogMessage);
      ::_exit(watchdogExitStatus);
    });
    hub.conversations.flush();
    asio::co_spawn(hub.io, shutDown(hub, signalled), asio::detached);
  });

  // Both listeners bound before either banner says so.
  std::uint16_t port = 0;
  try {
    port = hub.server.start();
  } catch (const boost::system::system_error& error) {
    HubOutput::fail("cannot listen on " + std::string(VelmoEnvironment::host) + ":" + std::to_string(hub.options.port) +
                    ": " + error.code().message());
  }
  std::string lanBanner;
  if (hub.lan) {
    try {
      lanBanner = hub.lan->start();
    } catch (const boost::system::system_error& error) {
      HubOutput::fail(hub.lan->startFailure(error.code().message()));
    }
    if (lanBanner.ends_with('\n')) lanBanner.pop_back();
  }
  HubOutput::writeLine("velmod " + std::string(Velmo::version) + " listening on " +
                       std::string(VelmoEnvironment::host) + ":" + std::to_string(port));
  if (hub.lan) HubOutput::writeLine(lanBanner);
  try {
    hub.io.run();
  } catch (const std::exception& error) {
    HubOutput::fail(std::string("server stopped: ") + error.what());
  }
  // Inside the budget's margin: the writes the stop handed over reach their files.
  hub.homeWriterThread.join();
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
  const PreparedHome home = prepareHome(environment);
  raiseOpenFileLimit();
  // Outlives the services, so that their teardown counts inside the stop's deadline too.
  std::optional<StopWatchdog> watchdog;
  HubServices hub(commandLine.options, environment, home.folder, home.token);
  serve(hub, watchdog);
  return 0;
}

}  // namespace velmo
