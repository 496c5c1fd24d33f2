/*
 * Looks ids up as views, so a key string is built only for an id's first sighting.
 */
#include "VelmoCore/Relay/PhonePresence.h"

namespace velmo {

void PhonePresence::saw(std::string_view keyID, Date at) {
  if (auto found = lastSeen_.find(keyID); found != lastSeen_.end()) {
    found->second = at;
  } else {
    lastSeen_.emplace(std::string(keyID), at);
  }
}

}  // namespace velmo
