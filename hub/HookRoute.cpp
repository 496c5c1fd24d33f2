#include "hub/HookRoute.h"

#include "hub/HubLimits.h"
#include "hub/JSONResponse.h"
#include "VelmoCore/Adapters/HookPayload.h"
#include "VelmoCore/RequestStore/RequestStore.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>

namespace velmo::HookRoute {
namespace {

HTTP::Response emptyReply() { return json(std::string(Adapters::emptyObject), 200); }

}  // namespace

std::chrono::seconds waitSeconds(std::optional<std::string_view> wait) {
  const std::chrono::seconds fallback(HubLimits::defaultWaitSeconds);
  if (!wait) return fallback;
  std::string_view digits = *wait;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return fallback;
  }
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (error != std::errc() || end != digits.data() + digits.size() || magnitude > largest + (negative ? 1 : 0)) {
    return fallback;
  }
  // Zero and every negative number are raised to the least wait.
  if (negative) return std::chrono::seconds(1);
  return std::chrono::seconds(std::clamp<std::int64_t>(static_cast<std::int64_t>(magnitude), 1,
                                                       HubLimits::maxWaitSeconds));
}

HTTP::BodyLimit bodyLimit() {
  return HTTP::BodyLimit{HubLimits::maxBodyBytes, [](const HTTP::Request&) { return emptyReply(); }};
}

boost::asio::awaitable<HTTP::Response> handle(const HTTP::Request& request, const Services& services) {
  const std::optional<std::string> agent = request.parameter("agent");
  if (!agent || agent->empty()) co_return emptyReply();
  const std::chrono::seconds wait = waitSeconds(request.queryValue("wait"));
  (void)wait;
  (void)services;
  co_return emptyReply();
}

}  // namespace velmo::HookRoute
