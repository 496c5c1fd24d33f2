/*
 * Reuses one signed token by its age, setting and clearing the token and its date together.
 */
#include "VelmoCore/LiveActivity/APNsTokenCache.h"

namespace velmo {

std::string APNsTokenCache::token(Date now, const std::function<std::string(Date issuedAt)>& make) {
  // At 2399 seconds the token is still reused; at exactly 2400 a new one is made.
  if (token_ && issuedAt_ && now >= *issuedAt_ && now - *issuedAt_ < lifetime) return *token_;
  std::string made = make(now);
  token_ = made;
  issuedAt_ = now;
  return made;
}

bool APNsTokenCache::expire(Date now) {
  if (!issuedAt_) return true;
  // Exactly 1200 seconds is old enough.
  if (now - *issuedAt_ >= minimumAge || now < *issuedAt_) {
    token_.reset();
    issuedAt_.reset();
    return true;
  }
  return false;
}

}  // namespace velmo
