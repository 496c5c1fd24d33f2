#include "VelmoBridgeCore/Bridge/LocalBridge.h"

#include "Platform/Presence/SampledPresence.h"
#include "Platform/Presence/SystemPresence.h"
#include "VelmoBridgeCore/Bridge/AlertBridge.h"
#include "VelmoBridgeCore/Bridge/BridgePresence.h"
#include "VelmoBridgeCore/Hub/HTTPHubAnswerer.h"
#include "VelmoBridgeCore/Hub/HTTPHubEventSource.h"
#include "VelmoBridgeCore/Hub/PairingKeys.h"
#include "VelmoBridgeCore/Store/CloudKitStores.h"
#include "VelmoShared/Cloud/AlertSchema.h"
#include "VelmoShared/Cloud/CloudContainer.h"
#include "VelmoShared/Cloud/CloudKitAlertStore.h"
#include "VelmoShared/Cloud/WebAuthTokenFile.h"
#include "VelmoShared/Home/FileLock.h"
#include "VelmoShared/Home/PrivateFile.h"
#include "VelmoShared/Pairing/MacIdentity.h"
#include "VelmoShared/Velmo.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <filesystem>

namespace velmo {
namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// Which database the store opens, for the log; nothing without a container, which the store's
// first operation reports.
std::optional<CloudContainer::Choice> cloudDatabase(const EnvironmentMap& environment) {
  const auto container = AlertSchema::containerIdentifier();
  if (!container) return std::nullopt;
  try {
    return CloudContainer::choose(*container, environment);
  } catch (const std::exception&) {
    return std::nullopt;  // the store's first operation says what is wrong
  }
}

// Why the SQLite database's folder or file cannot be used; nothing when they are this user's
// alone. The web services keep only their token, in the home folder.
std::optional<std::string> cloudDatabaseProblem(const std::optional<CloudContainer::Choice>& choice) {
  if (!choice || choice->kind != CloudContainer::Choice::Kind::sqlite) return std::nullopt;
  std::error_code unknown;
  const std::filesystem::path file = std::filesystem::absolute(choice->file, unknown);
  if (unknown) return std::nullopt;  // the store's first operation says what is wrong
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

// What to do once the service has ended the sign-in; the menu leaves the line's status alone.
constexpr std::string_view signInAgain = "signed out by the cloud: run velmo cloud sign-in again";

// When the service last ended the sign-in; nothing when it did not, or cannot be told.
std::optional<std::string> signedOutAt(const WebAuthTokenFile& tokens) {
  try {
    return tokens.signedOutByService();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The bridge's lines, and after a failure of not being signed in, once for each sign-out that
// the service made, the line that says what to do.
LocalBridge::Log withSignInHint(LocalBridge::Log log, const std::filesystem::path& tokenFile,
                                std::optional<std::string> told) {
  return [log = std::move(log), tokens = WebAuthTokenFile(tokenFile),
          told = std::move(told)](const std::string& line) mutable {
    log(line);
    if (!line.ends_with(" CKErrorDomain 9")) return;
    std::optional<std::string> when = signedOutAt(tokens);
    if (!when || when == told) return;
    told = std::move(when);
    log(std::string(signInAgain));
  };
}

}  // namespace

struct LocalBridge::State {
  asio::io_context& io;
  // Read off the loop, as the hub reads it: a bus that does not answer must not hold a pass.
  SampledPresence presence{std::make_unique<SystemPresence>()};
  std::optional<AlertBridge> bridge;
  asio::cancellation_signal stop;
  // Held while the bridge uses the web services, for `velmo cloud status` to see.
  std::optional<FileLock> webServicesInUse;
  // The store's calls run on a thread of their own, one at a time, so that a database another
  // process holds locked never stalls the loop. Last, so that it goes first: the call under way
  // ends and the calls not begun are dropped, with the tasks that await them, while the bridge
  // those tasks belong to is still there.
  asio::thread_pool cloudWorker{1};

  explicit State(asio::io_context& context) : io(context) {}
};

std::optional<std::string> LocalBridge::homeProblem(const EnvironmentMap& environment) {
  return VelmoEnvironment::homeProblem(VelmoEnvironment::home(environment));
}

LocalBridge::LocalBridge(asio::io_context& io, const EnvironmentMap& environment, Log log)
    : state_(std::make_unique<State>(io)) {
  log("VelmoBridge " + std::string(Velmo::version) + " started");
  const auto notStarted = [&log](const std::string& why) {
    log("bridge not started: " + why);
    return NotStarted(why);
  };

  std::string macID;
  try {
    macID = MacIdentity::macID(VelmoEnvironment::home(environment));
  } catch (...) {
    throw notStarted("cannot read or create mac-id");
  }
  // Whoever else owns the database, or its folder, could read the replies or write requests.
  const auto database = cloudDatabase(environment);
  if (const auto why = cloudDatabaseProblem(database)) throw notStarted(*why);
  log("cloud database: " + (database ? database->description : std::string("none, the build has no container")));
  if (database && database->kind == CloudContainer::Choice::Kind::webServices) {
    const WebAuthTokenFile tokens(database->file);
    std::optional<std::string> told;
    if (database->signedOutByService) {
      told = signedOutAt(tokens);
      log(std::string(signInAgain));
    }
    log = withSignInHint(std::move(log), database->file, std::move(told));
    try {
      PrivateFile::makeFolder(database->file.parent_path());
      state_->webServicesInUse.emplace(FileLock::shared(tokens.inUseFile()));
    } catch (const std::exception&) {
      // Only what a sign-out says is less exact.
    }
  }

  // One store serves as both the alert store and the reply store. Without a configured
  // container it fails every operation as a bad container, and the log says so.
  auto stores = std::make_shared<CloudKitStores>(
      std::make_shared<CloudKitAlertStore>(AlertSchema::containerIdentifier().value_or("")),
      state_->cloudWorker.get_executor());
  const auto executor = io.get_executor();
  auto hub = std::make_shared<HTTPHubAnswerer>(HTTPHubAnswerer::local(executor, environment, std::nullopt));
  const AlertBridge::Sleep sleep = clockSleep(Clock::system());
  const SampledPresence& presence = state_->presence;
  state_->bridge.emplace(executor, AlertBridge::Setup{
                                       .source = std::make_shared<HTTPHubEventSource>(
                                           HTTPHubEventSource::local(executor, environment)),
                                       .store = stores,
                                       .macID = macID,
                                       .keys = PairingKeys::local(environment),
                                       .replies = stores,
                                       .answerer = std::make_shared<HTTPHubAnswerer>(HTTPHubAnswerer::local(
                                           executor, environment, VelmoAnswer::Channel::icloud)),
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
                                       .log = std::move(log),
                                   });
}

LocalBridge::~LocalBridge() = default;

void LocalBridge::start(std::function<void()> ended) {
  asio::co_spawn(state_->io, state_->bridge->run(),
                 asio::bind_cancellation_slot(state_->stop.slot(),
                                              [ended = std::move(ended)](std::exception_ptr) {
                                                if (ended) ended();
                                              }));
}

void LocalBridge::stop() {
  // The signal is the loop's own: it is emitted there.
  asio::post(state_->io, [state = state_.get()] { state->stop.emit(asio::cancellation_type::terminal); });
}

}  // namespace velmo
