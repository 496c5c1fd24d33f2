#pragma once
// Where the bridge's clients reach the local hub and with which token: the loopback address of
// the home folder's hub, and a token read afresh for every request, so a token the hub writes
// or rewrites later is picked up without a restart.

#include "Platform/URLSession/URLComponents.h"
#include "Platform/URLSession/URLRequest.h"
#include "VelmoShared/Home/VelmoEnvironment.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

struct HubEndpoint {
  using TokenFunction = std::function<std::optional<std::string>()>;

  URLComponents baseURL;  // scheme, host and port; the path and query are each request's own
  TokenFunction token;

  // "http://127.0.0.1:" + the port of the environment, and the token file of its home folder
  // (resolved now) read with Token::load on every call.
  static HubEndpoint local(const EnvironmentMap& environment);

  // A request with the token in Authorization, sent only to a connection that a socket of this
  // user accepted (URLRequest::ownPeerOnly); nothing when the path or query cannot stand in a
  // URL.
  std::optional<URLRequest> request(std::string method, std::string path, std::optional<std::string> query,
                                    std::chrono::milliseconds timeout, std::string_view token) const;
};

// The text percent-encoded for one path segment: letters, digits and -._~!$&'()*+,=:@ stay,
// every other byte (a "/" too) becomes %XX. Nothing for text that is not UTF-8.
std::optional<std::string> percentEncodedSegment(std::string_view text);

// A JSON body in the shared encoding, with its Content-Type.
void setJSONBody(URLRequest& request, const nlohmann::json& body);

}  // namespace velmo
