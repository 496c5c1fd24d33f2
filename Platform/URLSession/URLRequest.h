#pragma once
// One HTTP exchange as the URL session takes it and gives it back.

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velmo {

struct URLRequest {
  std::string method = "GET";
  std::string url{};  // http or https, best made with URLComponents
  // Sent as given, in this order. The session adds Host and the body's length and nothing else:
  // no Accept, Expect, Content-Type or User-Agent of its own.
  std::vector<std::pair<std::string, std::string>> headers{};
  std::vector<std::uint8_t> body{};
  // The longest time without a byte moving either way, counted from the start and then from
  // the last byte: a transfer that keeps moving may take as long as it takes.
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
  // For a server of this user on this computer, such as the hub with its token: before the
  // request goes out on a connection, new or kept, the socket that accepted the connection must
  // be this user's. Otherwise nothing is sent and the transfer fails with URLError::Peer.
  bool ownPeerOnly = false;
};

struct URLResponse {
  int status = -1;  // -1 when the transfer ended without an HTTP status
  std::vector<std::uint8_t> body{};

  bool operator==(const URLResponse&) const = default;
};

}  // namespace velmo
