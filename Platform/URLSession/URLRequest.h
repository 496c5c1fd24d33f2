#pragma once
// One HTTP exchange as the URL session takes it and gives it back.

#include "VelmoShared/Text/ASCII.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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
  // For data(): a longer body ends the transfer with URLError bodyTooLarge.
  std::size_t maxResponseBytes = static_cast<std::size_t>(-1);
  // Follows redirects to http and https, at most maxRedirects of them (one more fails with
  // libcurl's too-many-redirects), for clients of outside servers that move their files, such as
  // the updater's; the response's url says where it ended, for the caller to judge. Off, a
  // redirect is a response like any other.
  bool followsRedirects = false;
  static constexpr long maxRedirects = 10;
  // The longest the whole transfer may take, however its bytes keep moving: a server that
  // sends one byte now and then never ends a transfer that only has a time-out. None: no cap.
  std::optional<std::chrono::milliseconds> deadline{};
};

struct URLResponse {
  int status = -1;  // -1 when the transfer ended without an HTTP status
  std::vector<std::uint8_t> body{};
  // The final response's header fields in their order, names as the server wrote them (HTTP/2
  // writes them in lower case), values without the spaces around them.
  std::vector<std::pair<std::string, std::string>> headers{};
  // The URL of the final response as libcurl used it: the request's own unless a redirect was
  // followed.
  std::string url{};

  // The value of the first field of this name, compared without regard to case.
  const std::string* header(std::string_view name) const {
    for (const auto& [field, value] : headers) {
      if (Text::equalsIgnoringCase(field, name)) return &value;
    }
    return nullptr;
  }

  bool operator==(const URLResponse&) const = default;
};

}  // namespace velmo
