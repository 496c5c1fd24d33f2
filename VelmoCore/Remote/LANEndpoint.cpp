/*
 * Puts a remote gate behind an HTTP server with a single route. The constructor builds the gate
 * over the pairings, the router over the gate and the server over the router; start then binds the
 * port. A request first passes the guard, which looks only at its method, path and key header, and
 * then the handler gives its body to the gate. A reply whose status is not 200 is dropped for the
 * same bare 404 the guard gives.
 */
#include "VelmoCore/Remote/LANEndpoint.h"

#include "Platform/HTTP/Server.h"
#include "VelmoShared/Settings/RelaySettings.h"
#include "VelmoShared/Text/Text.h"
#include "VelmoShared/Velmo.h"

#include <boost/asio/io_context.hpp>

namespace velmo {
namespace asio = boost::asio;

namespace {

// The one refusal: 404, no field but its length, no body.
HTTP::Response refusal() { return HTTP::Response(404); }

}  // namespace

LANSettings LANSettings::fromEnvironment(const EnvironmentMap& environment, int loopbackPort) {
  return LANSettings{VelmoEnvironment::lanBindAddress(environment), VelmoEnvironment::lanPort(environment),
                     loopbackPort, VelmoEnvironment::home(environment)};
}

HTTP::Router makeLANResponder(RemoteGate& gate) {
  HTTP::Router router;
  // Before any body byte is read: a stranger cannot make the hub hold megabytes for nothing.
  router.addGuard([&gate](const HTTP::Request& request) -> std::optional<HTTP::Response> {
    if (request.method != "POST" || request.path != LANEndpoint::path) return refusal();
    const auto keys = request.headers.values(LANEndpoint::keyHeader);
    // Exactly one key header must be present: none or two are refused. The handler's front()
    // relies on this, as it does not check for an empty list.
    if (keys.size() != 1 || !gate.knowsKey(Text::toValidUTF8(keys.front()))) return refusal();
    return std::nullopt;
  });
  router.post(
      LANEndpoint::path,
      [&gate](const HTTP::Request& request) -> asio::awaitable<HTTP::Response> {
        std::optional<std::string> keyID = Text::toValidUTF8(request.headers.values(LANEndpoint::keyHeader).front());
        // A view into the request's own body, not a copy, so the request must stay alive while the
        // gate's coroutine is suspended.
        const Sealed::ByteView body(reinterpret_cast<const std::uint8_t*>(request.body.data()), request.body.size());
        const RemoteGate::Reply reply = co_await gate.handle(std::move(keyID), body);
        if (reply.status != 200) co_return refusal();
        co_return HTTP::Response(200, {{"Content-Type", "application/octet-stream"}},
                                 std::string(reply.body.begin(), reply.body.end()));
      },
      HTTP::BodyLimit{RemoteGate::maxImageBodyBytes, [](const HTTP::Request&) { return refusal(); }});
  router.setFallback([](const HTTP::Request&) -> asio::awaitable<HTTP::Response> { co_return refusal(); });
  return router;
}

std::string LANEndpoint::banner(std::string_view address, int port) {
  return "velmod LAN listener on " + std::string(address) + ":" + std::to_string(port) + " (sealed requests only)\n";
}

std::string LANEndpoint::portClash(int loopbackPort) {
  return "the LAN port must differ from the local port " + std::to_string(loopbackPort);
}

std::string LANEndpoint::startFailure(std::string_view why) const {
  return "cannot start the LAN listener on " + settings_.bindAddress + ":" + std::to_string(settings_.port) + ": " +
         std::string(why);
}

LANEndpoint::LANEndpoint(asio::io_context& io, Clock& clock, LANSettings settings, RequestStore& store,
                         PairingStore pairings, std::string macName, std::optional<std::string> macID,
                         PhonePresence& presence, RemoteServices services)
    : settings_(std::move(settings)), pairings_(std::move(pairings)) {
  // Checked before the gate or the server is built: with both ports at 4751 the constructor
  // throws.
  if (settings_.port == settings_.loopbackPort) throw StartError(portClash(settings_.loopbackPort));
  gate_ = std::make_unique<RemoteGate>(
      store, [this](std::string_view keyID) { return pairings_.key(keyID); }, std::move(macName), std::move(macID),
      std::string(Velmo::version), clock, &presence, [home = settings_.home] { return RelaySettings::load(home); },
      std::move(services));
  HTTP::ServerSettings server;
  server.address = settings_.bindAddress;
  server.port = static_cast<std::uint16_t>(settings_.port);
  server.idleTimeout = idleTimeout;
  server.readTimeout = readTimeout;
  server.maxConnections = maxConnections;
  // The router keeps a reference to the gate. server_ is declared after gate_, so it is destroyed
  // first.
  server_ = std::make_unique<HTTP::Server>(io, std::move(server), makeLANResponder(*gate_));
}

// Defined here because the header only declares HTTP::Server, and unique_ptr needs the complete
// type to delete it.
LANEndpoint::~LANEndpoint() = default;

std::string LANEndpoint::start() {
  // The banner names the port the server reports; when start throws, port_ keeps its old value.
  port_ = server_->start();
  return banner(settings_.bindAddress, port_);
}

void LANEndpoint::stop() { server_->stop(); }
void LANEndpoint::cut() { server_->cut(); }

}  // namespace velmo
