#pragma once
// The provider token that APNs requests carry, reused for 40 minutes: APNs refuses tokens
// renewed too often as well as tokens older than an hour. A plain value; its owner serialises
// access.

#include "VelmoShared/Coding/VelmoJSON.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace velmo {

class APNsTokenCache {
 public:
  // The longest time one token is reused.
  static constexpr std::chrono::seconds lifetime{2400};
  // A token younger than this is never dropped on APNs' word that it expired.
  static constexpr std::chrono::seconds minimumAge{1200};

  // The cached token while it is younger than the lifetime and not dated after `now`; else
  // the one `make` signs for `now`. What `make` throws comes out and leaves the cache as it was.
  std::string token(Date now, const std::function<std::string(Date issuedAt)>& make);
  // APNs said the token expired: true when a new one may be made now (nothing was cached, or
  // the token was old enough or dated after `now`, and is gone), false when it is kept.
  bool expire(Date now);

  const std::optional<Date>& issued() const noexcept { return issuedAt_; }

 private:
  std::optional<std::string> token_;
  std::optional<Date> issuedAt_;
};

}  // namespace velmo
