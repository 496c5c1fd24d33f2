/*
 * Holds one date that only moves forward, and none until the first note.
 */
#include "VelmoCore/Relay/PhoneActivity.h"

namespace velmo {

void PhoneActivity::noteMessage(Date at) {
  if (!last_ || at > *last_) last_ = at;
}

std::optional<PhoneActivity::Date> PhoneActivity::lastMessageAt() const {
  return last_;
}

}  // namespace velmo
