/*
 * Names the record in which a Mac publishes its start capabilities and builds that record. The
 * name follows the pattern of conversation names, with a hash of kind and Mac id as the session
 * hash, so one Mac keeps the same name each time it publishes.
 */
#include "VelmoShared/Cloud/StartCapsSchema.h"

#include "VelmoShared/Cloud/AlertRecord.h"
#include "VelmoShared/Cloud/AlertSchema.h"
#include "VelmoShared/Cloud/MessageSchema.h"
#include "VelmoShared/Cloud/StartCapabilities.h"

namespace velmo {
using Field = AlertSchema::Field;

std::string StartCapsSchema::slot(std::string_view macID) { return MessageSchema::sessionHash(kind, macID); }

std::optional<std::string> StartCapsSchema::recordName(std::string_view macID) {
  // Kind and Mac id stand in for agent and session id; slot must hash the same pair in the same
  // order, or parse would refuse these names.
  return ConversationNames::make(namePrefix, macID, kind, macID);
}

std::optional<std::string> StartCapsSchema::parse(std::string_view recordName) {
  const auto name = ConversationNames::parse(namePrefix, recordName);
  // Recomputing the slot from the Mac id in the name turns away names of the same shape that
  // belong to a real session.
  if (!name || name->sessionHash != slot(name->macID)) return std::nullopt;
  return name->macID;
}

std::optional<AlertRecord> AlertRecord::startCapabilities(const StartCapabilities& capabilities,
                                                          std::span<const SealingKey> keys) {
  // Without keys the sealed field would be just "[]", which no phone could open, so there is no
  // record.
  if (keys.empty()) return std::nullopt;
  auto name = StartCapsSchema::recordName(capabilities.macID);
  if (!name) return std::nullopt;
  Fields fields;
  try {
    fields.emplace(Field::sealed, AlertFieldValue::bytes(SealedStartCapabilities::seal(capabilities, keys)));
  } catch (const Sealed::SealedError&) {
    return std::nullopt;
  }
  fields.emplace(Field::kind, AlertFieldValue::string(std::string(StartCapsSchema::kind)));
  // This is the time the Mac read its options, not the time of the upload; it and the kind stand
  // outside the sealed field.
  fields.emplace(Field::createdAt, AlertFieldValue::date(capabilities.checkedAt));
  return AlertRecord(std::move(*name), std::move(fields), velmo::keyIDs(keys));
}

}  // namespace velmo
