/*
 * Seals one answer into a record and lays that record out as alert fields. The factory checks key
 * length and record name before it builds the payload, and reports either failure, or a sealing
 * error, as nullopt; other exceptions pass through.
 */
#include "VelmoShared/ReplyRecord.h"

#include "VelmoShared/ReplySchema.h"
#include "VelmoShared/SealedReply.h"

#include <chrono>

namespace velmo {

std::optional<ReplyRecord> ReplyRecord::make(std::string_view macID, std::string_view requestID,
                                             const VelmoAnswer& answer, Sealed::ByteView key, Date now,
                                             std::string_view rid) {
  if (key.size() != Sealed::keyBytes) return std::nullopt;
  auto name = ReplySchema::recordName(macID, requestID, rid);
  if (!name) return std::nullopt;
  // The time is floored to whole seconds: 1.9 s gives 1, and -0.5 s gives -1 where truncation
  // would give 0.
  const ReplyPayload payload{std::string(requestID), answer,
                             std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count(),
                             std::string(rid)};
  try {
    auto sealed = SealedReply::seal(payload, macID, key);
    return ReplyRecord(std::move(*name), Sealed::keyID(key), std::move(sealed));
  } catch (const Sealed::SealedError&) {
    return std::nullopt;
  }
}

AlertRecord::Fields ReplyRecord::fields() const {
  AlertRecord::Fields out;
  if (keyID_) out.emplace(ReplySchema::Field::keyID, AlertFieldValue::string(*keyID_));
  if (sealed_) out.emplace(ReplySchema::Field::sealed, AlertFieldValue::bytes(*sealed_));
  return out;
}

}  // namespace velmo
