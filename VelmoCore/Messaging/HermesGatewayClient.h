#pragma once
// How the message sender and the session titles reach the Hermes gateway. Either runs without
// one: the hub hands them none when it finds no `hermes` executable.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmo {

// One Hermes session as the gateway lists it.
struct HermesSessionInfo {
  std::string sessionID;             // the gateway's "session_id"
  std::optional<std::string> title;  // when the gateway gives one as text

  bool operator==(const HermesSessionInfo&) const = default;
};

class HermesGatewayClient {
 public:
  virtual ~HermesGatewayClient() = default;

  // The gateway's sessions, at most `limit`. Throws on any failure.
  virtual boost::asio::awaitable<std::vector<HermesSessionInfo>> listSessions(std::int64_t limit) = 0;
  // Hands `text` to the session; the gateway's status text ("queued", "running", …). Throws on
  // any failure.
  virtual boost::asio::awaitable<std::string> submit(std::string sessionID, std::string text) = 0;
};

}  // namespace velmo
