/*
 * Reads and writes the alert and reply records of one cloud zone. Public operations run under the
 * mutex and hand work to private helpers that expect it held; the mutex is not recursive, so a
 * helper must not call a locking method. Alert saves make the zone before their batch is sent.
 * Full reads follow change tokens page by page and gather results in locals, so a failure halfway
 * leaves the remembered dates and the mirror as they were. isZoneMissing tells a lost zone from
 * other failures.
 */
#include "VelmoShared/Cloud/CloudKitAlertStore.h"

#include "VelmoShared/Cloud/AlertSchema.h"
#include "VelmoShared/Cloud/CloudContainer.h"
#include "VelmoShared/Cloud/RecordLimits.h"
#include "VelmoShared/Cloud/ReplySchema.h"
#include "VelmoShared/Home/VelmoEnvironment.h"
#include "VelmoShared/Sealing/SealedAlert.h"

#include <algorithm>

namespace velmo {
namespace {

constexpr std::string_view zone = AlertSchema::zoneName;

// A record with a field over its kind's limit is never held: the database reports it as a
// failed fetch, and such records are skipped like every other unreadable one.
const CloudFieldLimit limits = RecordLimits::maxFieldBytes;

std::set<std::string> keys(std::initializer_list<std::string_view> names) { return {names.begin(), names.end()}; }

// Tries each kind of value in turn. The last branch takes bytes without a check, so a value must
// be text, a date or bytes, and a further kind would need its own branch.
CloudRecord cloudRecord(std::string name, std::string_view type, const AlertRecord::Fields& fields) {
  CloudRecord record{std::move(name), std::string(type), {}};
  for (const auto& [key, value] : fields) {
    if (const auto* text = value.asString()) {
      record.fields.emplace(key, *text);
    } else if (const auto* date = value.asDate()) {
      record.fields.emplace(key, *date);
    } else {
      record.fields.emplace(key, *value.asBytes());
    }
  }
  return record;
}

// Null both when the record lacks the key and when the value has another type, so callers treat
// the two alike. The pointer reaches into the record and is good only while that record lives.
template <typename T>
const T* field(const CloudRecord& record, std::string_view key) {
  const auto it = record.fields.find(key);
  return it == record.fields.end() ? nullptr : std::get_if<T>(&it->second);
}

// The record of a change, when it was fetched and has the type.
const CloudRecord* fetched(const CloudZoneChanges::Changed& changed, std::string_view type) {
  // Alert and reply records share the zone, so the type check keeps replies out of the alert
  // listings and alerts out of the reply feed.
  const auto* record = std::get_if<CloudRecord>(&changed.result);
  return record && record->type == type ? record : nullptr;
}

bool hasCode(const CloudError& error, CloudErrorCode code) { return error.code() == code; }

// The first failed item of a batch, thrown.
void throwFirstFailure(const std::vector<CloudItemResult>& results) {
  for (const auto& result : results) {
    if (result.error) throw *result.error;
  }
}

}  // namespace

void ZoneMirror::apply(std::map<std::string, Sealed::Bytes, std::less<>> changed,
                       const std::vector<std::string>& deleted, std::optional<Sealed::Bytes> newToken,
                       bool fromScratch) {
  if (fromScratch) records.clear();
  // Deletions go before changes because a name can be in both: deleted on one page and written
  // again on a later one. Erasing first keeps the new record, while the other order would lose it.
  for (const auto& name : deleted) records.erase(name);
  for (auto& [name, sealed] : changed) records.insert_or_assign(name, std::move(sealed));
  token = std::move(newToken);
}

void ZoneMirror::reset() {
  records.clear();
  token.reset();
}

CloudKitReplyError::CloudKitReplyError(Code code) : std::runtime_error("reply change token expired"), code(code) {}

namespace CloudKitAlertErrors {

bool isZoneMissing(const std::exception& error) noexcept {
  const auto* cloud = dynamic_cast<const CloudError*>(&error);
  if (!cloud) return false;
  switch (cloud->code()) {
    case CloudErrorCode::zoneNotFound:
    case CloudErrorCode::userDeletedZone:
      return true;
    case CloudErrorCode::partialFailure:
      for (const auto& item : cloud->partialErrors()) {
        if (isZoneMissing(item.error)) return true;
      }
      return false;
    default:
      return false;
  }
}

}  // namespace CloudKitAlertErrors

using CloudKitAlertErrors::isZoneMissing;

CloudKitAlertStore::CloudKitAlertStore(std::string containerIdentifier)
    : open_([identifier = std::move(containerIdentifier)] {
        return CloudContainer::privateDatabase(identifier, processEnvironment());
      }) {}

// Leaves open_ empty, so the pointer must not be null: database() would then call an empty
// std::function, which throws std::bad_function_call.
CloudKitAlertStore::CloudKitAlertStore(std::shared_ptr<CloudDatabase> database) : database_(std::move(database)) {}

CloudDatabase& CloudKitAlertStore::database() {
  if (!database_) database_ = open_();
  return *database_;
}

void CloudKitAlertStore::ensureZone() {
  if (zoneReady_) return;
  database().saveZone(zone);
  // Set only after saveZone returns; when that throws, the flag stays false and the next alert
  // save asks again.
  zoneReady_ = true;
}

void CloudKitAlertStore::save(const AlertRecord& record) {
  const std::lock_guard lock(mutex_);
  if (auto error = modifyHeld(std::span(&record, 1), {}).saved.front()) throw *error;
}

void CloudKitAlertStore::deleteRecord(std::string_view name) {
  const std::lock_guard lock(mutex_);
  const std::string names[] = {std::string(name)};
  if (auto error = modifyHeld({}, names).deleted.front()) throw *error;
}

CloudKitAlertStore::BatchResult CloudKitAlertStore::modify(const std::vector<AlertRecord>& saving,
                                                           const std::vector<std::string>& deleting) {
  const std::lock_guard lock(mutex_);
  return modifyHeld(saving, deleting);
}

// Works in two stages that fail separately. If making the zone fails, every save gets that error
// and records stays empty, but the deletions are still sent. With two saves, one deletion and a
// failing saveZone, saved holds the error twice and the request carries just the deletion.
CloudKitAlertStore::BatchResult CloudKitAlertStore::modifyHeld(std::span<const AlertRecord> saving,
                                                               std::span<const std::string> deleting) {
  BatchResult result{std::vector<std::optional<CloudError>>(saving.size()),
                     std::vector<std::optional<CloudError>>(deleting.size())};
  std::vector<CloudRecord> records;
  if (!saving.empty()) {
    try {
      ensureZone();
      for (const AlertRecord& record : saving) {
        records.push_back(cloudRecord(record.name(), AlertSchema::recordType, record.fields()));
      }
    } catch (const CloudError& error) {
      std::fill(result.saved.begin(), result.saved.end(), error);
    }
  }
  if (records.empty() && deleting.empty()) return result;
  bool zoneMissing = false;
  // A deletion of what is not there, or of a missing zone, is done.
  const auto deletion = [&](const std::optional<CloudError>& error) -> std::optional<CloudError> {
    if (!error || hasCode(*error, CloudErrorCode::unknownItem)) return std::nullopt;
    if (isZoneMissing(*error)) {
      zoneMissing = true;
      return std::nullopt;
    }
    return error;
  };
  try {
    const CloudModifyResult done = database().modifyRecords(zone, records, deleting);
    // Bounded by records, not by saving: after a failed ensureZone records is empty, and the
    // errors already in saved are kept.
    for (std::size_t i = 0; i < records.size() && i < done.saved.size(); ++i) {
      result.saved[i] = done.saved[i].error;
      if (result.saved[i] && isZoneMissing(*result.saved[i])) zoneMissing = true;
    }
    for (std::size_t i = 0; i < deleting.size() && i < done.deleted.size(); ++i) {
      result.deleted[i] = deletion(done.deleted[i].error);
    }
  } catch (const CloudError& error) {
    // With no records sent, saved is empty or already holds the error from ensureZone, which this
    // later one must not replace.
    if (!records.empty()) std::fill(result.saved.begin(), result.saved.end(), error);
    if (isZoneMissing(error)) zoneMissing = true;
    for (auto& item : result.deleted) item = deletion(error);
  }
  // Called once however many items met the missing zone: three saves failing with zoneNotFound
  // raise zoneResets_ by one, not three.
  if (zoneMissing) zoneLost();
  return result;
}

// Hands over each page before asking for the next. A later page can still throw, so the callback
// should write only to data that the caller can drop.
ChangeToken CloudKitAlertStore::readPages(std::optional<ChangeToken> from, const std::set<std::string>& desired,
                                          const std::function<void(const CloudZoneChanges&)>& page) {
  for (;;) {
    const auto changes = database().recordZoneChanges(zone, from, desired, limits);
    page(changes);
    if (!changes.moreComing) return changes.token;
    from = changes.token;
  }
}

ChangeToken CloudKitAlertStore::readSealedAlerts(std::optional<ChangeToken> from, SealedAlerts& changed,
                                                 std::vector<std::string>& deleted) {
  return readPages(std::move(from), keys({AlertSchema::Field::sealed}), [&](const CloudZoneChanges& page) {
    for (const auto& change : page.changed) {
      const CloudRecord* record = fetched(change, AlertSchema::recordType);
      const auto* sealed = record ? field<CloudBytes>(*record, AlertSchema::Field::sealed) : nullptr;
      if (sealed) changed.insert_or_assign(record->name, *sealed);
    }
    for (const auto& deletion : page.deleted) {
      // A record of an earlier page deleted since must not come back.
      changed.erase(deletion.name);
      deleted.push_back(deletion.name);
    }
  });
}

std::map<std::string, CloudKitAlertStore::KeyIDs> CloudKitAlertStore::listAlerts() {
  const std::lock_guard lock(mutex_);
  // Filled apart from lastListedDates_, which is replaced only once the last page is in, so a
  // failed listing leaves the dates of the one before.
  std::map<std::string, KeyIDs> names;
  std::map<std::string, Date> dates;
  try {
    readPages(std::nullopt, keys({AlertSchema::Field::sealed, AlertSchema::Field::createdAt}),
              [&](const CloudZoneChanges& page) {
                for (const auto& changed : page.changed) {
                  const CloudRecord* record = fetched(changed, AlertSchema::recordType);
                  if (!record) continue;
                  const auto* sealed = field<CloudBytes>(*record, AlertSchema::Field::sealed);
                  names.insert_or_assign(record->name, sealed ? SealedAlert::keyIDs(*sealed) : std::nullopt);
                  if (const auto* date = field<CloudDate>(*record, AlertSchema::Field::createdAt)) {
                    dates.insert_or_assign(record->name, *date);
                  } else {
                    // A name can come up on several pages; a date from an earlier one must not
                    // outlast a later version without a date.
                    dates.erase(record->name);
                  }
                }
                for (const auto& deletion : page.deleted) {
                  names.erase(deletion.name);
                  dates.erase(deletion.name);
                }
              });
  } catch (const CloudError& error) {
    if (!isZoneMissing(error)) throw;
    zoneLost();
    lastListedDates_.clear();
    return {};
  }
  lastListedDates_ = std::move(dates);
  return names;
}

std::map<std::string, Date> CloudKitAlertStore::listedDates() const {
  const std::lock_guard lock(mutex_);
  return lastListedDates_;
}

std::uint64_t CloudKitAlertStore::zoneResets() const {
  const std::lock_guard lock(mutex_);
  return zoneResets_;
}

void CloudKitAlertStore::zoneLost() {
  // So that the next save makes the zone again.
  zoneReady_ = false;
  ++zoneResets_;
}

CloudKitAlertStore::SealedAlerts CloudKitAlertStore::sealedAlerts() {
  const std::lock_guard lock(mutex_);
  SealedAlerts alerts;
  std::vector<std::string> deleted;
  try {
    readSealedAlerts(std::nullopt, alerts, deleted);
  } catch (const CloudError& error) {
    if (!isZoneMissing(error)) throw;
    return {};
  }
  return alerts;
}

CloudKitAlertStore::SealedAlerts CloudKitAlertStore::sealedAlertsIncremental() {
  const std::lock_guard lock(mutex_);
  // Makes at most two passes. An expired token empties the mirror and the second pass reads
  // without one; if that reports expiry too, the error is thrown. The locals are declared inside
  // the loop, so nothing from the broken pass reaches the second.
  for (bool retried = false;;) {
    std::optional<ChangeToken> token;
    if (mirror_.token) token = ChangeToken::fromBytes(*mirror_.token);
    // Taken from the parsed token, not from mirror_.token: bytes that are no token also lead to a
    // read from the beginning, and the old records must then go as well.
    const bool fromScratch = !token;
    SealedAlerts changed;
    std::vector<std::string> deleted;
    try {
      const ChangeToken last = readSealedAlerts(token, changed, deleted);
      // Runs after the last page has arrived, so records and token move forward together. If a
      // page fails, the mirror keeps its old token and the next call fetches those changes again.
      mirror_.apply(std::move(changed), deleted, last.bytes(), fromScratch);
      return mirror_.records;
    } catch (const CloudError& error) {
      if (!retried && hasCode(error, CloudErrorCode::changeTokenExpired)) {
        mirror_.reset();
        retried = true;
        continue;
      }
      if (!isZoneMissing(error)) throw;
      mirror_.reset();
      return {};
    }
  }
}

CloudKitReplyChanges CloudKitAlertStore::replyChanges(const std::optional<Sealed::Bytes>& since) {
  const std::lock_guard lock(mutex_);
  std::optional<ChangeToken> token;
  if (since) token = ChangeToken::fromBytes(*since);
  const auto desired = keys({ReplySchema::Field::keyID, ReplySchema::Field::sealed});
  try {
    const auto page = database().recordZoneChanges(zone, token, desired, limits);
    CloudKitReplyChanges out{{}, page.token.bytes(), page.moreComing};
    for (const auto& changed : page.changed) {
      const CloudRecord* record = fetched(changed, ReplySchema::recordType);
      if (!record) continue;
      const auto* keyID = field<std::string>(*record, ReplySchema::Field::keyID);
      const auto* sealed = field<CloudBytes>(*record, ReplySchema::Field::sealed);
      // A reply with a missing or mistyped key id or sealed field is passed on with that part
      // empty rather than dropped, so the caller has to check both.
      out.replies.emplace_back(record->name, keyID ? std::optional(*keyID) : std::nullopt,
                               sealed ? std::optional(*sealed) : std::nullopt);
    }
    return out;
  } catch (const CloudError& error) {
    if (hasCode(error, CloudErrorCode::changeTokenExpired)) {
      // Most likely the zone was deleted and made again, with none of our records.
      ++zoneResets_;
      throw CloudKitReplyError(CloudKitReplyError::Code::changeTokenExpired);
    }
    if (!isZoneMissing(error)) throw;
    zoneLost();
    // Holds no token and a false moreComing, so a caller who passes that token back starts from
    // the beginning.
    return {};
  }
}

void CloudKitAlertStore::saveReply(const ReplyRecord& record) { saveReplies(std::span(&record, 1)); }

void CloudKitAlertStore::saveReplies(std::span<const ReplyRecord> records) {
  const std::lock_guard lock(mutex_);
  std::vector<CloudRecord> written;
  for (const ReplyRecord& record : records) {
    written.push_back(cloudRecord(record.name(), ReplySchema::recordType, record.fields()));
  }
  // Items can fail one by one and only the first failure is thrown; other replies of the batch may
  // be written by then. The zone is not made here, so a missing one reaches the caller as an
  // error.
  throwFirstFailure(database().modifyRecords(zone, written, {}).saved);
}

}  // namespace velmo
