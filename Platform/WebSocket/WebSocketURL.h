#pragma once
// A WebSocket URL taken apart: scheme, host, port and the request target. The parts are read as
// written (nothing is lower-cased or decoded), so a caller can compare them exactly.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmo {

struct WebSocketURL {
  std::string scheme;  // "ws" or "wss" for a URL the client can open; any scheme parses
  std::string host;    // an IPv6 address without its brackets
  std::uint16_t port = 0;  // the scheme's own port (80, 443) when the URL gives none
  std::string target = "/";  // path and query; the fragment is not part of it

  bool secure() const noexcept { return scheme == "wss"; }
  // The Host field of the opening handshake: the host (IPv6 in brackets) and the port.
  std::string hostField() const;

  // None for text that is not scheme "://" authority [path] [query] [fragment], for an
  // authority with user information, an empty host, a port outside 1...65535, and for any
  // white space or control character.
  static std::optional<WebSocketURL> parse(std::string_view text);

  bool operator==(const WebSocketURL&) const = default;
};

}  // namespace velmo
