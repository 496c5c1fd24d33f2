/*
 * Works out the host, port and trust anchors for pushes, starting from Apple's endpoint and
 * letting two environment variables override it. Text that does not parse yields nothing, and the
 * starting endpoint then stays in force.
 */
#include "VelmoCore/LiveActivity/APNsEndpoint.h"

#include <algorithm>

namespace velmo {
namespace {

bool isNameCharacter(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}
bool isIPv6Character(char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

}  // namespace

APNsEndpoint APNsEndpoint::apple(APNsConfig::Environment environment) {
  return APNsEndpoint{std::string(APNsConfig::host(environment)), 443, std::nullopt};
}

APNsEndpoint APNsEndpoint::fromEnvironment(const EnvironmentMap& environment,
                                           APNsConfig::Environment apnsEnvironment) {
  APNsEndpoint endpoint = apple(apnsEnvironment);
  if (const auto host = environment.find("VELMO_APNS_HOST"); host != environment.end()) {
    // This replaces the whole endpoint, port and caFile included, so it has to come before
    // VELMO_APNS_CA is applied.
    if (const auto given = parse(host->second)) endpoint = *given;
  }
  // Applied with or without a host override; an empty value counts as unset.
  if (const auto ca = environment.find("VELMO_APNS_CA"); ca != environment.end() && !ca->second.empty()) {
    endpoint.caFile = ca->second;
  }
  return endpoint;
}

std::optional<APNsEndpoint> APNsEndpoint::parse(std::string_view text) {
  std::string_view host;
  std::string_view rest;
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // The brackets stay in the host because a URL needs them. "[::1]:8443" splits into the host
    // "[::1]" and the rest ":8443", and only "::1" is checked.
    host = text.substr(0, close + 1);
    rest = text.substr(close + 1);
    const std::string_view address = host.substr(1, host.size() - 2);
    if (address.empty() || !std::all_of(address.begin(), address.end(), isIPv6Character)) return std::nullopt;
  } else {
    const auto colon = text.find(':');
    // An IPv6 address without brackets fails: "::1" gives an empty host, and "fe80::1" leaves
    // "::1", which is no port.
    host = text.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
    if (host.empty() || !std::all_of(host.begin(), host.end(), isNameCharacter)) return std::nullopt;
  }
  int port = 443;
  if (!rest.empty()) {
    // The digit check comes before parsePort, so signs and blanks never reach it. A bare "host:"
    // is refused too.
    if (!rest.starts_with(':') || rest.size() == 1 ||
        !std::all_of(rest.begin() + 1, rest.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        !VelmoEnvironment::parsePort(rest.substr(1), port)) {
      return std::nullopt;
    }
  }
  return APNsEndpoint{std::string(host), port, std::nullopt};
}

}  // namespace velmo
