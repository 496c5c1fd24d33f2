#pragma once
// The router of the loopback API: the token check before every route, then the routes in their
// fixed order. Built once at start-up and never changed.

#include "hub/ConversationServices.h"
#include "hub/HookRoute.h"
#include "Platform/Time/Clock.h"
#include "Platform/HTTP/Router.h"
#include "VelmoShared/Pairing/PairingStore.h"

#include <filesystem>
#include <functional>
#include <string>

namespace velmo {

class LiveTokenSink;
class PhoneActivity;
class PhonePresence;
class PresenceSource;
class RequestStore;

// What the routes may use; every service outlives the router.
struct RouterServices {
  RequestStore& store;
  std::string token;
  PairingStore pairings;
  // The Mac's display name, asked afresh on each call.
  std::function<std::string()> macName;
  // When each paired phone was last seen on the local network.
  PhonePresence& presence;
  // What the relay decision asks about the user at this computer.
  const PresenceSource& presenceSource;
  // When the phone last sent a message into a session.
  const PhoneActivity& phoneActivity;
  // The home folder as the environment names it now.
  std::function<std::filesystem::path()> home;
  Clock& clock;
  ConversationServices conversations;
  // The live-activity pusher; without one the live-token route answers "unknown_op".
  LiveTokenSink* live = nullptr;
};

HTTP::Router makeRouter(const RouterServices& services);

// GET /health: 200 {"ok":true,"version":"0.1.0"}, with or without a token.
HTTP::Response healthReply();

}  // namespace velmo
