#pragma once
// The hub's listener on the local network for paired phones. One route: POST /p/v1 with a
// sealed body named by its x-velmo-key header, handed to the remote gate and answered with the
// sealed reply. Whatever is not admitted gets the same empty 404. Being open to the network, it
// also bounds idle and slow connections and their number, and refuses a request by its method,
// path and key header before it reads any of the body.

#include "Platform/Time/Clock.h"
#include "Platform/HTTP/Router.h"
#include "VelmoShared/Pairing/PairingStore.h"
#include "VelmoCore/Remote/RemoteGate.h"
#include "VelmoShared/Home/VelmoEnvironment.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace boost::asio {
class io_context;
}

namespace velmo {

namespace HTTP {
class Server;
}
class PhonePresence;
class RequestStore;

// Where the LAN listener listens, read from the environment at start-up.
struct LANSettings {
  std::string bindAddress;       // VELMO_LAN_BIND, else "0.0.0.0"
  int port = 0;                  // VELMO_LAN_PORT, else 4751
  int loopbackPort = 0;          // the loopback API's port, after the command line
  std::filesystem::path home;    // whose relay settings hello reports

  static LANSettings fromEnvironment(const EnvironmentMap& environment, int loopbackPort);
};

// The routes of the LAN listener. The gate must outlive the router.
HTTP::Router makeLANResponder(RemoteGate& gate);

class LANEndpoint {
 public:
  static constexpr std::string_view keyHeader = "x-velmo-key";
  static constexpr std::string_view path = "/p/v1";
  // Limits of a listener open to the network.
  static constexpr std::chrono::seconds idleTimeout{30};
  static constexpr std::chrono::seconds readTimeout{30};
  static constexpr std::size_t maxConnections = 32;

  // A start-up failure; what() is the message the hub prints after "velmod: " before it exits 1.
  struct StartError : std::runtime_error {
    using std::runtime_error::runtime_error;
  };

  // The gate over the pairings of that store, and the listener, not listening yet. Throws
  // StartError when the LAN port is the loopback port. Everything passed must outlive it.
  LANEndpoint(boost::asio::io_context& io, Clock& clock, LANSettings settings, RequestStore& store,
              PairingStore pairings, std::string macName, std::optional<std::string> macID, PhonePresence& presence,
              RemoteServices services = {});
  ~LANEndpoint();
  LANEndpoint(const LANEndpoint&) = delete;
  LANEndpoint& operator=(const LANEndpoint&) = delete;

  // Binds and listens; returns the banner line the hub writes to standard error. Throws
  // boost::system::system_error when the address cannot be bound; code().message() says why.
  std::string start();
  // Graceful stop, and the cut of what is still running; as the HTTP server's.
  void stop();
  void cut();

  // The bound port, once started.
  std::uint16_t port() const noexcept { return port_; }
  RemoteGate& gate() noexcept { return *gate_; }

  // "velmod LAN listener on <address>:<port> (sealed requests only)\n"
  static std::string banner(std::string_view address, int port);
  // "the LAN port must differ from the local port <port>"
  static std::string portClash(int loopbackPort);
  // "cannot start the LAN listener on <address>:<port>: <why>", for a start() that threw.
  std::string startFailure(std::string_view why) const;

 private:
  LANSettings settings_;
  PairingStore pairings_;
  std::unique_ptr<RemoteGate> gate_;
  std::unique_ptr<HTTP::Server> server_;
  std::uint16_t port_ = 0;
};

}  // namespace velmo
