#include "VelmoShared/Cloud/RecordLimits.h"

#include "VelmoShared/Cloud/AlertSchema.h"
#include "VelmoShared/Cloud/ReplySchema.h"

namespace velmo::RecordLimits {

// By record type, as the stores read them: every reply record goes to the reply gate whatever
// its name, and every alert record is listed, of whichever kind its name tells.
std::size_t maxFieldBytes(std::string_view type, std::string_view, std::string_view key) {
  const bool reply = type == ReplySchema::recordType;
  if (!reply && type != AlertSchema::recordType) return recordBytes;
  if (key == AlertSchema::Field::sealed) return reply ? replySealedBytes : alertSealedBytes;
  if (reply && key == ReplySchema::Field::keyID) return keyIDBytes;
  return readableBytes;
}

}  // namespace velmo::RecordLimits
