#pragma once
// Where the hub sends its pushes: Apple's host for the environment, port 443. Tests point the
// hub at a server of their own with VELMO_APNS_HOST ("host" or "host:port", an IPv6 address in
// brackets) and VELMO_APNS_CA (the PEM trust anchors that server's certificate chains to).

#include "VelmoCore/LiveActivity/APNsConfig.h"
#include "VelmoShared/Home/VelmoEnvironment.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmo {

struct APNsEndpoint {
  std::string host;  // as it stands in a URL
  int port = 443;
  std::optional<std::filesystem::path> caFile;  // the system's trust anchors when absent

  static APNsEndpoint apple(APNsConfig::Environment environment);
  // The settings read at hub start; a VELMO_APNS_HOST that is not "host[:port]" is ignored.
  static APNsEndpoint fromEnvironment(const EnvironmentMap& environment, APNsConfig::Environment apnsEnvironment);
  // "host", "host:port", "[v6]" or "[v6]:port" with a port in 1...65535; a host of letters,
  // digits, "-" and ".", or an IPv6 address of hex digits, ":" and ".". Nothing otherwise.
  static std::optional<APNsEndpoint> parse(std::string_view text);

  bool operator==(const APNsEndpoint&) const = default;
};

}  // namespace velmo
