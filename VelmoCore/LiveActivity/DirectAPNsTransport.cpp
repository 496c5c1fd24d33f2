/*
 * Sends one push at a time through an injected HTTP function and sorts whatever happens into a
 * push result. Each attempt takes a provider token from the cache, builds the request, awaits the
 * exchange and maps the status and the body's reason. Signing errors, malformed device tokens and
 * failed exchanges become results too, not exceptions. The token cache is shared by all sends of
 * the transport, so a renewal made for one push serves the next.
 */
#include "VelmoCore/LiveActivity/DirectAPNsTransport.h"

#include "Platform/System/ErrorCause.h"
#include "VelmoCore/LiveActivity/APNs.h"
#include "VelmoShared/Crypto/SecureRandom.h"
#include "VelmoShared/LiveActivity/LiveTokens.h"

#include <boost/system/system_error.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace velmo {
namespace {

using Result = LiveActivityPushResult;

// The reason a log line shows, for the results that carry one.
std::string reasonSuffix(const Result& result) {
  // The other results add nothing, so their log line ends at the status.
  switch (result.kind()) {
    case Result::Case::tokenGone:
    case Result::Case::authFailed:
    case Result::Case::failed:
      return " reason=" + result.text();
    default:
      return {};
  }
}

// "domain code" of a failed exchange.
std::string failureText(const std::exception& error) {
  // Only a domain and a number are taken, never the exception's own text. An HTTPError with the
  // domain "curl" and code 7 gives "curl 7"; an unknown type gives "error -1".
  if (const auto* http = dynamic_cast<const DirectAPNsTransport::HTTPError*>(&error)) {
    return http->domain + " " + std::to_string(http->code);
  }
  if (const auto* system = dynamic_cast<const boost::system::system_error*>(&error)) {
    return std::string(system->code().category().name()) + " " + std::to_string(system->code().value());
  }
  return "error -1";
}

}  // namespace

// The base class is initialised first, so it reads the domain before the member initialiser moves
// it away.
DirectAPNsTransport::HTTPError::HTTPError(std::string domain, long long code)
    : std::runtime_error(domain + " " + std::to_string(code)), domain(std::move(domain)), code(code) {}

// The default endpoint reads the member config_, not the moved-from parameter. That relies on
// config_ being declared before endpoint_.
DirectAPNsTransport::DirectAPNsTransport(APNsConfig config, Crypto::P256SigningKey key, HTTP http, Log log, Now now,
                                         std::optional<APNsEndpoint> endpoint)
    : config_(std::move(config)),
      key_(std::move(key)),
      http_(std::move(http)),
      log_(std::move(log)),
      now_(now ? std::move(now) : Now([] { return std::chrono::system_clock::now(); })),
      endpoint_(endpoint ? std::move(*endpoint) : APNsEndpoint::apple(config_.environment)) {}

// The arguments come by value so that the coroutine frame owns them across the exchange. The frame
// also uses this, so the transport must outlive a running send.
boost::asio::awaitable<LiveActivityPushResult> DirectAPNsTransport::send(std::string token,
                                                                         std::vector<std::uint8_t> payload,
                                                                         LiveActivityPushKind kind) {
  const LiveActivityPush push(kind, std::move(token), std::move(payload));
  const std::string event(rawValue(push.event));
  const auto log = [this](const std::string& line) {
    if (log_) log_(line);
  };
  bool retried = false;
  for (;;) {
    std::string bearer;
    try {
      // Asked for again on each attempt: after a successful expire the cache is empty, and this
      // call signs the new token.
      bearer = cache_.token(now_(), [this](Date issuedAt) {
        return APNs::providerToken(config_.keyID, config_.teamID, issuedAt, key_);
      });
    } catch (const std::exception& error) {
      log(withCause("live push " + event + ": signing failed", causeOf(error)));
      co_return Result::authFailed("signing");
    }
    // Each attempt gets an id of its own, so a retry does not repeat the first one's apns-id.
    auto request = DirectAPNsTransport::request(push, config_, bearer, SecureRandom::uuidString(false), endpoint_);
    if (!request) {
      log("live push " + event + ": malformed token");
      // Uses APNs' own reason for a bad token, so the caller gets the same result as if APNs had
      // refused it.
      co_return Result::tokenGone("BadDeviceToken");
    }

    // Log lines carry a hash tag in place of the device token.
    const std::string head =
        "live push " + event + " p=" + std::to_string(push.priority) + " token=" + APNs::tokenTag(push.deviceToken);
    // Still empty after the try block means that no HTTP answer came, whatever was thrown.
    std::optional<Answer> answer;
    std::string failure;
    try {
      answer = co_await http_(std::move(*request));
    } catch (const std::exception& error) {
      failure = failureText(error);
    }
    if (!answer) {
      log(head + " unreachable " + failure);
      co_return Result::unreachable(failure);
    }

    Result outcome = result(answer->status, answer->body);
    log(head + " status=" + std::to_string(answer->status) + reasonSuffix(outcome));
    // The order matters: expire drops the cached token, so it runs only for a first attempt
    // refused as expired. A token 1500 seconds old is dropped and the push repeated; one 300
    // seconds old is kept and the refusal is returned.
    if (!retried && outcome == Result::authFailed("ExpiredProviderToken") && cache_.expire(now_())) {
      retried = true;
      continue;
    }
    co_return outcome;
  }
}

std::optional<URLRequest> DirectAPNsTransport::request(const LiveActivityPush& push, const APNsConfig& config,
                                                       std::string_view bearer, std::string_view id,
                                                       const APNsEndpoint& endpoint) {
  // The token is all hex digits, so it can stand in the path as it is.
  if (!LiveTokens::isValidToken(push.deviceToken)) return std::nullopt;
  URLRequest out;
  out.method = "POST";
  // The port is written out even when it is 443. An IPv6 host already has its brackets, which keep
  // its colons apart from the port's.
  out.url = "https://" + endpoint.host + ":" + std::to_string(endpoint.port) + "/3/device/" + push.deviceToken;
  out.headers = {
      {std::string(APNs::Header::authorization), "bearer " + std::string(bearer)},
      {std::string(APNs::Header::pushType), "liveactivity"},
      {std::string(APNs::Header::topic), config.topic()},
      {std::string(APNs::Header::priority), std::to_string(push.priority)},
      {std::string(APNs::Header::id), std::string(id)},
      {std::string(APNs::Header::contentType), "application/json"},
  };
  // Copied, not moved, because a retry builds a second request from the same push.
  out.body = push.payload;
  out.timeout = timeout;
  return out;
}

LiveActivityPushResult DirectAPNsTransport::result(int status, std::span<const std::uint8_t> body) {
  // Empty when the body holds no usable reason; each case then picks its own fallback. A bare 410
  // becomes tokenGone with "Unregistered", a bare 400 becomes failed with "-".
  const std::string why = reason(body).value_or("");
  const auto orElse = [&why](std::string fallback) { return why.empty() ? fallback : why; };
  switch (status) {
    case 200:
      return Result::sent();
    case 400:
      // Of the reasons for a 400, these two concern the device token itself; the rest count as a
      // failed push.
      if (why == "BadDeviceToken" || why == "DeviceTokenNotForTopic") return Result::tokenGone(why);
      return Result::failed(400, orElse("-"));
    case 403:
      return Result::authFailed(orElse("Forbidden"));
    case 410:
      return Result::tokenGone(orElse("Unregistered"));
    case 429:
      // This 429 is about renewing the provider token too often, not about the rate of pushes, so
      // it counts as an authentication failure.
      if (why == "TooManyProviderTokenUpdates") return Result::authFailed(why);
      return Result::throttled();
    default:
      return Result::failed(status, orElse("-"));
  }
}

std::optional<std::string> DirectAPNsTransport::reason(std::span<const std::uint8_t> body) {
  const auto value = VelmoJSON::tryParse(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  if (!value || !value->is_object()) return std::nullopt;
  const auto text = VelmoJSON::stringValue(*value, "reason");
  if (!text || text->empty() || text->size() > 64) return std::nullopt;
  // The reason goes into log lines and results, so anything that could break a line or carry free
  // text is dropped whole. "BadDeviceToken" passes; "Bad token" fails on its blank.
  const bool plain = std::all_of(text->begin(), text->end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
  if (!plain) return std::nullopt;
  return text;
}

}  // namespace velmo
