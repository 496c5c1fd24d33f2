/*
 * Builds the requests the bridge sends to the loopback hub. The caller gets a token from the
 * endpoint's function, passes it to request(), which fills in a copy of the base URL and adds the
 * headers, and can then attach a JSON body.
 */
#include "VelmoBridgeCore/Hub/HubEndpoint.h"

#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/Home/Token.h"
#include "VelmoShared/Text/ASCII.h"
#include "VelmoShared/Text/Text.h"

#include <nlohmann/json.hpp>

namespace velmo {

HubEndpoint HubEndpoint::local(const EnvironmentMap& environment) {
  // The path is resolved once and captured by value, so the function does not depend on
  // `environment` staying alive.
  const std::filesystem::path tokenFile = VelmoEnvironment::home(environment) / Token::fileName;
  return HubEndpoint{URLComponents{.scheme = "http",
                                   .host = std::string(VelmoEnvironment::host),
                                   .port = VelmoEnvironment::port(environment)},
                     [tokenFile] { return Token::load(tokenFile); }};
}

std::optional<URLRequest> HubEndpoint::request(std::string method, std::string path, std::optional<std::string> query,
                                               std::chrono::milliseconds timeout, std::string_view token) const {
  URLComponents components = baseURL;
  components.path = std::move(path);
  components.query = std::move(query);
  std::optional<std::string> url = components.string();
  if (!url) return std::nullopt;
  URLRequest out;
  out.method = std::move(method);
  out.url = std::move(*url);
  out.timeout = timeout;
  out.headers.emplace_back("Authorization", Token::authorizationHeader(token));
  // While the hub is down another user may listen on its port: the token goes to ours only.
  out.ownPeerOnly = true;
  return out;
}

std::optional<std::string> percentEncodedSegment(std::string_view text) {
  // For example "a/b" becomes "a%2Fb", which keeps it one segment of the path.
  if (!Text::isValidUTF8(text)) return std::nullopt;
  return Text::percentEncoded(text, Text::pathSegmentCharacters);
}

// Call it once per request: a second call would replace the body but append another Content-Type
// header.
void setJSONBody(URLRequest& request, const nlohmann::json& body) {
  const std::string text = VelmoJSON::encode(body);
  request.body.assign(text.begin(), text.end());
  request.headers.emplace_back("Content-Type", "application/json");
}

}  // namespace velmo
