/*
 * Turns a request into a cloud record with a few readable fields beside one sealed payload. make
 * chooses the keys first, then builds the readable fields and the name, and seals last, so a
 * request that cannot become a record is given up before any sealing. The same chosen keys go into
 * the seal and into the record's key ids, which keeps the two in step.
 */
#include "VelmoShared/Cloud/AlertRecord.h"

#include "VelmoShared/Cloud/AlertSchema.h"
#include "VelmoShared/Sealing/SealedAlert.h"
#include "VelmoShared/Text/Text.h"
#include "VelmoShared/Requests/VelmoRequest.h"

#include <ostream>

namespace velmo {
using Field = AlertSchema::Field;
using Kind = VelmoRequest::Kind;

std::ostream& operator<<(std::ostream& out, const AlertFieldValue& value) {
  if (const auto* text = value.asString()) return out << "string(\"" << *text << "\")";
  if (const auto* date = value.asDate()) return out << "date(" << VelmoJSON::formatDate(*date) << ")";
  // With text and date ruled out the variant holds bytes, so this pointer is not null.
  return out << "bytes(" << value.asBytes()->size() << " bytes)";
}

bool AlertRecord::isPublishable(const VelmoRequest& request) {
  return request.state == VelmoRequest::State::pending && request.kind != Kind::notice &&
         AlertSchema::isValidRequestID(request.id);
}

std::vector<SealingKey> AlertRecord::sealingKeys(const VelmoRequest& request, std::span<const SealingKey> keys) {
  if (request.kind != Kind::test) return {keys.begin(), keys.end()};
  std::vector<SealingKey> chosen;
  // The empty list makes make give up; falling back to all keys would send a test to phones that
  // did not ask for it.
  if (!request.target) return chosen;
  for (const auto& key : keys) {
    if (key.keyID() == *request.target) chosen.push_back(key);
  }
  return chosen;
}

std::optional<AlertRecord> AlertRecord::make(const VelmoRequest& request, std::span<const SealingKey> keys,
                                             std::string_view macID) {
  const auto chosen = sealingKeys(request, keys);
  if (request.state != VelmoRequest::State::pending) return std::nullopt;
  auto fields = AlertRecordFields::fields(request);
  if (!fields) return std::nullopt;
  if (request.kind == Kind::test && chosen.empty()) return std::nullopt;
  auto name = AlertSchema::recordName(macID, request.id);
  if (!name) return std::nullopt;
  // Only SealedError becomes an empty result; another exception, such as std::bad_alloc, reaches
  // the caller.
  try {
    fields->insert_or_assign(std::string(Field::sealed),
                             AlertFieldValue::bytes(SealedAlert::seal(request, macID, chosen)));
  } catch (const Sealed::SealedError&) {
    return std::nullopt;
  }
  return AlertRecord(std::move(*name), std::move(*fields), velmo::keyIDs(chosen));
}

namespace AlertRecordFields {

std::optional<AlertRecord::Fields> fields(const VelmoRequest& request) {
  if (request.kind == Kind::notice) return std::nullopt;
  // Only a permission's title is stored readable. Other kinds get an empty label rather than none,
  // as the question subscription also names this field as an argument.
  const std::string label =
      request.kind == Kind::permission ? Text::prefix(request.title, AlertSchema::maxLabelLength) : std::string();
  AlertRecord::Fields fields;
  fields.emplace(Field::agent, AlertFieldValue::string(Text::prefix(request.agent, AlertSchema::maxLabelLength)));
  fields.emplace(Field::kind, AlertFieldValue::string(std::string(rawValue(request.kind))));
  fields.emplace(Field::label, AlertFieldValue::string(label));
  fields.emplace(Field::createdAt, AlertFieldValue::date(request.createdAt));
  return fields;
}

}  // namespace AlertRecordFields

}  // namespace velmo
