#include "VelmoCore/Relay/PhoneActivity.h"

namespace velmo {

void PhoneActivity::noteMessage(Date at) {
  std::lock_guard guard(lock_);
  if (!last_ || at > *last_) last_ = at;
}

std::optional<PhoneActivity::Date> PhoneActivity::lastMessageAt() const {
  std::lock_guard guard(lock_);
  return last_;
}

}  // namespace velmo
