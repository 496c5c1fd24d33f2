/*
 * Splits a URL into scheme, host, port and target, and joins host and port again for the
 * handshake's Host header. parse() works from left to right and returns nothing at the first part
 * it cannot accept. It takes any well-formed scheme; WebSocket::connect() is what insists on ws or
 * wss.
 */
#include "Platform/WebSocket/WebSocketURL.h"

#include <algorithm>

namespace velmo {
namespace {

bool isSchemeCharacter(char c, bool first) {
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return letter;
  return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Five digits at most keep the value below 100000, so it cannot overflow. "00080" gives 80; "0",
// "65536" and an empty text give nothing.
std::optional<std::uint16_t> portOf(std::string_view digits) {
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

// Puts back the brackets that parse() removed: "::1" with port 80 gives "[::1]:80". The port is
// written even when it is the default.
std::string WebSocketURL::hostField() const {
  const bool ipv6 = host.find(':') != std::string::npos;
  return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::optional<WebSocketURL> WebSocketURL::parse(std::string_view text) {
  if (std::any_of(text.begin(), text.end(), [](char c) {
        // A plain char may be signed, and bytes from 0x80 up would then compare as below 0x20.
        // Refusing control characters keeps line breaks out of the request.
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7F;
      })) {
    return std::nullopt;
  }
  const std::size_t colon = text.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  WebSocketURL url;
  url.scheme = std::string(text.substr(0, colon));
  for (std::size_t i = 0; i < url.scheme.size(); ++i) {
    if (!isSchemeCharacter(url.scheme[i], i == 0)) return std::nullopt;
  }

  std::string_view rest = text.substr(colon + 3);
  const std::size_t authorityEnd = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authorityEnd);
  rest = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
  if (authority.find('@') != std::string_view::npos) return std::nullopt;

  std::string_view portText;
  bool hasPort = false;
  // Brackets keep the colons of an IPv6 address apart from the one before the port.
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    url.host = std::string(authority.substr(1, close - 1));
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      portText = after.substr(1);
      hasPort = true;
    }
    if (url.host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos) return std::nullopt;
  } else {
    // An IPv6 address without brackets fails: "::1" leaves an empty host, "fe80::1" the port text
    // ":1".
    const std::size_t portColon = authority.find(':');
    url.host = std::string(authority.substr(0, portColon));
    if (portColon != std::string_view::npos) {
      portText = authority.substr(portColon + 1);
      hasPort = true;
    }
    if (url.host.find_first_of("[]") != std::string::npos) return std::nullopt;
  }
  if (url.host.empty()) return std::nullopt;

  // A colon with nothing after it is refused, not given the default port.
  if (hasPort) {
    const std::optional<std::uint16_t> port = portOf(portText);
    if (!port) return std::nullopt;
    url.port = *port;
  } else {
    url.port = url.secure() ? 443 : 80;
  }

  // The fragment is not sent: "/a#b" gives "/a", "?x#y" gives "/?x", and an empty rest gives "/".
  const std::string_view target = rest.substr(0, rest.find('#'));
  url.target = target.empty() || target.front() == '?' ? "/" + std::string(target) : std::string(target);
  return url;
}

}  // namespace velmo
