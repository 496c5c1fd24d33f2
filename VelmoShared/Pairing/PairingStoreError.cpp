/*
 * Formats the failure text once, at construction, into a fixed buffer in the object, which the
 * longest io text fits.
 */
#include "VelmoShared/Pairing/PairingStoreError.h"

#include <cstdio>

namespace velmo {

PairingStoreError::PairingStoreError(Kind kind, std::int32_t code) noexcept : kind_(kind), code_(code) {
  if (kind == Kind::io) {
    std::snprintf(text_, sizeof text_, "io(%d)", static_cast<int>(code));
  } else {
    std::snprintf(text_, sizeof text_, "unreadable");
  }
}

}  // namespace velmo
