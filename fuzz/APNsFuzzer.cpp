// Any bytes as the APNs side of the hub reads them: "apns.json" is a ready record that writes
// out and reads back the same or one of the five reasons; a key file's text is a P-256 key
// that signs, or nothing; an APNs answer's body yields a reason of letters and digits or none;
// a VELMO_APNS_HOST value is an endpoint or nothing. Nothing throws.

#include "FuzzSupport.h"

#include "VelmoCore/LiveActivity/APNsConfig.h"
#include "VelmoCore/LiveActivity/APNsEndpoint.h"
#include "VelmoCore/LiveActivity/DirectAPNsTransport.h"
#include "VelmoShared/Crypto/Crypto.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <set>

using namespace velmo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fuzz::Input input(data, size);
  const int status = 100 + input.byte() * 2;
  const std::string_view text = input.rest();

  const auto loaded = APNsConfig::decode(text);
  if (const auto& config = loaded.config()) {
    Fuzz::require(APNsConfig::isAppleID(config->keyID) && APNsConfig::isAppleID(config->teamID) &&
                      APNsConfig::isBundleID(config->bundleID),
                  "a ready record passed its checks");
    Fuzz::require(APNsConfig::decode(config->toJSON().dump()) == loaded, "a record reads back the same");
  } else if (loaded.kind() == APNsConfig::Loaded::Case::invalid) {
    static const std::set<std::string> reasons = {"format", "keyID", "teamID", "bundleID"};
    Fuzz::require(reasons.contains(loaded.reason()), "an invalid file names a known reason");
  }

  if (const auto key = Crypto::P256SigningKey::fromPEM(text)) {
    Fuzz::require(key->sign(std::span<const std::uint8_t>(data, size)).size() == 64, "a key signs");
  }

  const std::span<const std::uint8_t> body(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (const auto reason = DirectAPNsTransport::reason(body)) {
    Fuzz::require(!reason->empty() && reason->size() <= 64 &&
                      std::all_of(reason->begin(), reason->end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }),
                  "a reason is letters and digits");
  }
  const auto result = DirectAPNsTransport::result(status, body);
  Fuzz::require((result.kind() == LiveActivityPushResult::Case::sent) == (status == 200), "only 200 is sent");

  if (const auto endpoint = APNsEndpoint::parse(text)) {
    Fuzz::require(!endpoint->host.empty() && endpoint->port >= 1 && endpoint->port <= 65535, "an endpoint has a port");
    Fuzz::require(endpoint->host.find_first_of("/@?#") == std::string::npos, "a host is only a host");
  }
  return 0;
}
