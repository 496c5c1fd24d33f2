/*
 * Decides at start whether live activity pushes can go out, and wires up the pusher that sends
 * them. The choice reads apns.json and then the key file; a missing or unusable one is logged and
 * leads to a transport that does nothing, paired with a status that says why. Starting always
 * yields a pusher, which gets the chosen transport and a set of callbacks for its data, and then
 * follows the request and conversation streams. Those callbacks refer to the stores, the clock and
 * the writer, so these must outlive the pusher.
 */
#include "VelmoCore/LiveActivity/LiveActivityHub.h"

#include "VelmoCore/Conversations/ConversationStore.h"
#include "VelmoCore/LiveActivity/APNs.h"
#include "VelmoCore/LiveActivity/APNsConfig.h"
#include "VelmoShared/Pairing/MacIdentity.h"
#include "VelmoShared/Pairing/PairingStore.h"
#include "VelmoCore/RequestStore/RequestStore.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace velmo::LiveActivityHub {
namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// Pairs the idle transport with the state to report, so callers need no null check for pushes that
// are off.
Choice off(LivePushStatus::State state, std::optional<std::string> error) {
  return Choice{std::make_shared<NoTransport>(), LivePushStatus{state, std::nullopt, std::move(error), 0}};
}

// The streams come by value and live in this coroutine's frame; the pusher is only referred to.
asio::awaitable<void> follow(LiveActivityPusher& pusher, ChangeStream<RequestEvent> requests,
                             ChangeStream<Conversation> conversations) {
  co_await pusher.run(std::move(requests), std::move(conversations));
}

}  // namespace

Choice transport(const fs::path& home, bool sandbox, const EnvironmentMap& environment, const MakeHTTP& makeHTTP,
                 const Log& log) {
  const APNsConfig::Loaded loaded = APNsConfig::load(home);
  switch (loaded.kind()) {
    case APNsConfig::Loaded::Case::missing:
      log("live activity push: not configured (no apns.json)");
      return off(LivePushStatus::State::notConfigured, std::nullopt);
    case APNsConfig::Loaded::Case::invalid:
      log("live activity push: off, apns.json invalid (" + loaded.reason() + ")");
      return off(LivePushStatus::State::invalid, loaded.reason());
    case APNsConfig::Loaded::Case::ready:
      break;
  }
  APNsConfig config = *loaded.config();
  // The flag can only switch to the sandbox; when it is false, the file's choice stands. It is
  // applied before the log line and the endpoint, which both read the environment.
  if (sandbox) config.environment = APNsConfig::Environment::sandbox;
  std::optional<Crypto::P256SigningKey> key;
  try {
    key = APNs::loadKey(config.keyURL(home));
  } catch (const APNs::KeyError& error) {
    // "key" means the file was read but holds no usable P-256 key; "keyFile" means that it could
    // not be read. Both words share the status field with the reasons from apns.json.
    const std::string word = error.kind() == APNs::KeyError::Kind::notAKey ? "key" : "keyFile";
    log("live activity push: off, the key file cannot be used (" + word + ")");
    return off(LivePushStatus::State::invalid, word);
  }
  log("live activity push: on (" + std::string(rawValue(config.environment)) + ", key " + config.keyID + ")");
  // Worked out while config is still whole, since the next statement moves it away.
  const APNsEndpoint endpoint = APNsEndpoint::fromEnvironment(environment, config.environment);
  // The HTTP function and the transport get the same endpoint, so the trust anchors match the
  // host. The empty Now makes the transport date its tokens by the system clock.
  auto direct = std::make_shared<DirectAPNsTransport>(std::move(config), std::move(*key), makeHTTP(endpoint), log,
                                                      DirectAPNsTransport::Now{}, endpoint);
  return Choice{std::move(direct), LivePushStatus{LivePushStatus::State::on, std::nullopt, std::nullopt, 0}};
}

std::unique_ptr<LiveActivityPusher> start(asio::any_io_executor executor, Clock& clock, RequestStore& store,
                                          ConversationStore& conversations, HomeWriter& writer, Settings settings) {
  // Both files are read here, once; a later change to either has no effect on the running pusher.
  Choice choice = transport(settings.home, settings.sandbox, settings.environment, settings.makeHTTP, settings.log);
  std::string macID;
  // An id given in the settings skips the lookup. If the lookup fails, the id stays empty.
  if (settings.macID) {
    macID = *settings.macID;
  } else {
    try {
      macID = MacIdentity::macID(settings.home);
    } catch (const std::exception&) {
      // The pusher runs without one.
    }
  }
  // Shared between the snapshot callback and the pusher, so both see the same tokens.
  auto tokens = std::make_shared<LiveTokenStore>(settings.home, writer, settings.log);

  // With no phone to push to, nothing reads the snapshot: thousands of waiting requests are not
  // copied for it.
  auto snapshot = [&store, &conversations, &clock, tokens, macID,
                   macName = settings.macName]() -> asio::awaitable<LiveActivitySnapshot> {
    // A coroutine lambda reads its captures from the closure, not from its own frame, so the
    // stored callback must stay alive until the awaitable has finished.
    if (tokens->all().empty()) co_return LiveActivitySnapshot(std::nullopt, {});
    co_return LiveActivitySnapshot::make(store.list(VelmoRequest::State::pending), conversations.list(), macID, macName,
                                         clock.date());
  };
  // The pairings are read at each call, not once at start.
  auto paired = [pairings = PairingStore(settings.home)]() -> std::optional<std::set<std::string>> {
    try {
      std::set<std::string> ids;
      for (const Pairing& pairing : pairings.read()) ids.insert(pairing.id);
      return ids;
    } catch (const PairingStore::StoreError&) {
      // No value means that the pairings could not be read, which the pusher can tell apart from
      // an empty set, where no phone is paired.
      return std::nullopt;
    }
  };
  auto save = [home = settings.home, &writer](const LivePushStatus& status) { status.save(home, writer); };

  // The token store can be moved in here because the snapshot callback already holds its own copy
  // of the pointer.
  auto pusher = std::make_unique<LiveActivityPusher>(executor, LiveActivityPusher::Setup{
                                                                   .tokens = std::move(tokens),
                                                                   .transport = std::move(choice.transport),
                                                                   .snapshot = std::move(snapshot),
                                                                   .pairedKeyIDs = std::move(paired),
                                                                   .initialStatus = std::move(choice.status),
                                                                   .debounce = settings.debounce,
                                                                   .log = settings.log,
                                                                   .saveStatus = std::move(save),
                                                                   .clock = clock,
                                                               });
  // Both streams are taken now, before start returns, not when the coroutine first runs. The
  // pusher is on the heap, so handing the pointer to the caller does not move the object that
  // follow refers to.
  asio::co_spawn(executor, follow(*pusher, store.events(), conversations.events()), asio::detached);
  return pusher;
}

}  // namespace velmo::LiveActivityHub
