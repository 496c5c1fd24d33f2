#pragma once
// The loopback routes that read and answer approval requests: the list, the answer, the test
// notification and demo card for one paired phone, and when each phone was last seen. Clients:
// `velmo list` and `velmo answer`, the menu-bar app and the cloud bridge.

#include "Platform/HTTP/Request.h"
#include "Platform/HTTP/Response.h"
#include "Platform/HTTP/Router.h"

#include "VelmoShared/Pairing/PairingStore.h"

#include <functional>
#include <string>

namespace velmo {

class PhonePresence;
class RequestStore;

namespace RequestRoutes {

// What the routes use; the store and the presence outlive the router.
struct Services {
  RequestStore& store;
  PairingStore pairings;
  // The Mac's display name, asked afresh for each test notification.
  std::function<std::string()> macName;
  const PhonePresence& presence;
};

// GET /v1/requests?state=S: every request, oldest first, or those in state S (a raw value,
// compared exactly); 400 {"error":"unknown_state"} for any other S.
HTTP::Response list(const HTTP::Request& request, const RequestStore& store);

// POST /v1/requests/:id/answer?via=C with a VelmoAnswer body. The store judges the answer;
// its errors become 404 not_found, 409 already_resolved and 400 invalid_answer.
HTTP::Response answer(const HTTP::Request& request, RequestStore& store);

// POST /v1/test and POST /v1/demo with {"keyID": …}: the card for that paired phone, or 404
// {"error":"not_found"} when no pairing has the key id.
HTTP::Response test(const HTTP::Request& request, const Services& services);
HTTP::Response demo(const HTTP::Request& request, const Services& services);

// GET /v1/presence: {keyID: date last seen}, {} until a phone is seen.
HTTP::Response presence(const PhonePresence& presence);

// Registers the five routes, in this order: list, answer, test, demo, presence.
void add(HTTP::Router& router, const Services& services);

}  // namespace RequestRoutes
}  // namespace velmo
