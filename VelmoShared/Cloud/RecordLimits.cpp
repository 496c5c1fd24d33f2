#include "VelmoShared/Cloud/RecordLimits.h"

#include "VelmoShared/Cloud/AlertSchema.h"
#include "VelmoShared/Cloud/MessageSchema.h"
#include "VelmoShared/Cloud/ReplySchema.h"
#include "VelmoShared/Cloud/StartCapsSchema.h"

#include <algorithm>
#include <array>

namespace velmo::RecordLimits {

namespace {

bool isAlertKind(std::string_view name) {
  static constexpr std::array prefixes = {AlertSchema::namePrefix, MessageSchema::namePrefix, StatusSchema::namePrefix,
                                          SnapshotSchema::namePrefix, StartCapsSchema::namePrefix};
  return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view prefix) { return name.starts_with(prefix); });
}

}  // namespace

std::size_t maxFieldBytes(std::string_view type, std::string_view name, std::string_view key) {
  const bool reply = type == ReplySchema::recordType && name.starts_with(ReplySchema::namePrefix);
  const bool alert = type == AlertSchema::recordType && isAlertKind(name);
  if (!reply && !alert) return recordBytes;
  if (key == AlertSchema::Field::sealed) return reply ? replySealedBytes : alertSealedBytes;
  if (reply && key == ReplySchema::Field::keyID) return keyIDBytes;
  return readableBytes;
}

}  // namespace velmo::RecordLimits
