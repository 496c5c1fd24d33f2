#pragma once
// The transport the hub uses when APNs is configured: one HTTPS POST to the HTTP/2 provider API
// per push, with the cached provider token, one log line per attempt, and APNs' answer sorted
// into a push result. The only retry is one more attempt with a new token after APNs says the
// token expired. Lives on the hub's loop; a push in flight does not hold up other sends.

#include "Platform/URLSession/URLRequest.h"
#include "VelmoCore/LiveActivity/APNsConfig.h"
#include "VelmoCore/LiveActivity/APNsEndpoint.h"
#include "VelmoCore/LiveActivity/APNsTokenCache.h"
#include "VelmoCore/LiveActivity/LiveActivityTransport.h"
#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/Crypto/Crypto.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

class DirectAPNsTransport final : public LiveActivityTransport {
 public:
  // What an HTTP exchange brought back.
  struct Answer {
    std::vector<std::uint8_t> body;
    int status = 0;
  };
  // An exchange that got no HTTP answer: the error's domain and code, as in "curl 7".
  struct HTTPError : std::runtime_error {
    HTTPError(std::string domain, long long code);
    std::string domain;
    long long code;
  };
  // One HTTP exchange; fails with HTTPError (any other exception counts as one too).
  using HTTP = std::function<boost::asio::awaitable<Answer>(URLRequest request)>;
  using Now = std::function<Date()>;
  using Log = std::function<void(std::string_view line)>;

  static constexpr std::chrono::seconds timeout{20};

  // Without `now` the system's date; without an endpoint Apple's host for the configuration's
  // environment.
  DirectAPNsTransport(APNsConfig config, Crypto::P256SigningKey key, HTTP http, Log log, Now now = {},
                      std::optional<APNsEndpoint> endpoint = std::nullopt);

  using LiveActivityTransport::send;
  bool isAvailable() const override { return true; }
  // Never throws.
  boost::asio::awaitable<LiveActivityPushResult> send(std::string token, std::vector<std::uint8_t> payload,
                                                      LiveActivityPushKind kind) override;

  const APNsConfig& config() const noexcept { return config_; }
  const APNsEndpoint& endpoint() const noexcept { return endpoint_; }

  // The POST of one push: "/3/device/<token>" at the endpoint, the six headers, the payload as
  // its body. Nothing when the device token is not lower-case hex of a device token's length.
  static std::optional<URLRequest> request(const LiveActivityPush& push, const APNsConfig& config,
                                           std::string_view bearer, std::string_view id,
                                           const APNsEndpoint& endpoint);
  // APNs' answer as a push result.
  static LiveActivityPushResult result(int status, std::span<const std::uint8_t> body);
  // The "reason" of an APNs error body: 1 to 64 ASCII letters and digits, else nothing.
  static std::optional<std::string> reason(std::span<const std::uint8_t> body);

 private:
  APNsConfig config_;
  Crypto::P256SigningKey key_;
  HTTP http_;
  Log log_;
  Now now_;
  APNsEndpoint endpoint_;
  APNsTokenCache cache_;
};

}  // namespace velmo
