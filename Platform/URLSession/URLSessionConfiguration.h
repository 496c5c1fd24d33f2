#pragma once
// How a URL session reaches servers: its trust anchors and its proxy. Free of Asio, for the
// headers of callers that configure a session they do not await themselves.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace velmo {

// The proxy of https requests, as the user's environment names it. Requests to this computer
// (localhost, 127.0.0.0/8, ::1) never take it, nor do plain http requests.
struct URLProxy {
  std::string url;      // as libcurl takes it: "http://proxy:3128", "proxy:3128", "socks5h://proxy"
  std::string noProxy;  // hosts, domains and addresses (CIDR too) reached directly, by commas; "*" for all

  // https_proxy (else HTTPS_PROXY) and no_proxy (else NO_PROXY); nothing without a proxy.
  static std::optional<URLProxy> fromEnvironment(const std::map<std::string, std::string, std::less<>>& environment);
  bool operator==(const URLProxy&) const = default;
};

struct URLSessionConfiguration {
  // Trust anchors (PEM) in place of the system's; libcurl does not read SSL_CERT_FILE.
  std::optional<std::filesystem::path> caFile;
  // None: every request goes straight to its server.
  std::optional<URLProxy> proxy{};
};

}  // namespace velmo
