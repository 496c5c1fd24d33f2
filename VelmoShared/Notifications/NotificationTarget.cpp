/*
 * Builds a notification target from a cloud record's name or from a notification's userInfo, and
 * gives back the userInfo, category and subscription id that belong to it. One table ties each
 * kind to its subscription and category, and the lookups in both directions read it. Both ways of
 * reading a target check its ids against the record schemas, and yield a message target with a
 * session hash or another kind with a request id.
 */
#include "VelmoShared/Notifications/NotificationTarget.h"

#include "VelmoShared/Cloud/AlertSchema.h"
#include "VelmoShared/Cloud/AlertSubscriptions.h"
#include "VelmoShared/Cloud/MessageSchema.h"
#include "VelmoShared/Coding/VelmoJSON.h"

#include <nlohmann/json.hpp>

namespace velmo {
namespace {

using Kind = NotificationTarget::Kind;

struct KindRow {
  Kind kind;
  std::string_view subscriptionID;
  std::string_view category;
};

// The review-only category has no row, since rows are found by kind and permission already has
// one; categoryIdentifier and kindForCategory treat it separately.
constexpr KindRow kinds[] = {
    {Kind::permission, AlertSubscriptions::permissionID, NotificationCategoryID::permission},
    {Kind::question, AlertSubscriptions::questionID, NotificationCategoryID::question},
    {Kind::test, AlertSubscriptions::testID, NotificationCategoryID::test},
    {Kind::message, AlertSubscriptions::messageID, NotificationCategoryID::message},
};

const KindRow& row(Kind kind) noexcept {
  for (const auto& r : kinds) {
    if (r.kind == kind) return r;
  }
  // Reached only for a kind without a row, which would then pass as permission, so a new Kind
  // needs its own row in the table.
  return kinds[0];
}

}  // namespace

NotificationTarget::NotificationTarget(Kind kind, std::string macID, std::string requestID)
    : kind(kind), macID(std::move(macID)), requestID(std::move(requestID)) {}

NotificationTarget NotificationTarget::message(std::string macID, std::string sessionHash) {
  // A default target starts as permission, so the kind must be set here; requestID stays empty.
  NotificationTarget target;
  target.kind = Kind::message;
  target.macID = std::move(macID);
  target.sessionHash = std::move(sessionHash);
  return target;
}

std::optional<NotificationTarget> NotificationTarget::fromRecordName(std::string_view recordName,
                                                                     std::optional<Kind> kind) {
  if (auto name = MessageSchema::parse(recordName)) return message(std::move(name->macID), std::move(name->sessionHash));
  // A message subscription with a name that did not parse as a message record ends here, so no
  // message target arises without a session hash.
  if (!kind || *kind == Kind::message) return std::nullopt;
  if (auto name = AlertSchema::parse(recordName)) {
    return NotificationTarget(*kind, std::move(name->macID), std::move(name->requestID));
  }
  return std::nullopt;
}

std::optional<NotificationTarget> NotificationTarget::fromUserInfo(const nlohmann::json& userInfo) {
  const auto text = [&](std::string_view key) { return VelmoJSON::stringValue(userInfo, key); };
  const auto rawKind = text(Key::kind);
  if (!rawKind) return std::nullopt;
  const auto kind = fromRawValue<Kind>(*rawKind);
  auto mac = text(Key::mac);
  if (!kind || !mac) return std::nullopt;
  if (*kind == Kind::message) {
    auto session = text(Key::session);
    // The parts are joined into a full record name and parsed, which holds userInfo to the same
    // rules as a name from the cloud.
    if (!session || !MessageSchema::parse(std::string(MessageSchema::namePrefix) + *mac + "." + *session)) {
      return std::nullopt;
    }
    return message(std::move(*mac), std::move(*session));
  }
  auto request = text(Key::request);
  // The name is built only as a check; the target keeps the two parts.
  if (!request || !AlertSchema::recordName(*mac, *request)) return std::nullopt;
  return NotificationTarget(*kind, std::move(*mac), std::move(*request));
}

std::string_view NotificationTarget::categoryIdentifier() const noexcept {
  // reviewOnly has an effect only on permission; on another kind it is ignored.
  if (kind == Kind::permission && reviewOnly) return NotificationCategoryID::permissionReview;
  return categoryIdentifier(kind);
}

NotificationTarget::UserInfo NotificationTarget::userInfo() const {
  UserInfo out;
  out.emplace(Key::kind, rawValue(kind));
  out.emplace(Key::mac, macID);
  if (requestID) out.emplace(Key::request, *requestID);
  if (sessionHash) out.emplace(Key::session, *sessionHash);
  return out;
}

std::string_view NotificationTarget::subscriptionID(Kind kind) noexcept { return row(kind).subscriptionID; }

std::optional<Kind> NotificationTarget::kindForSubscription(std::string_view subscriptionID) noexcept {
  for (const auto& r : kinds) {
    if (r.subscriptionID == subscriptionID) return r.kind;
  }
  return std::nullopt;
}

std::string_view NotificationTarget::categoryIdentifier(Kind kind) noexcept { return row(kind).category; }

std::optional<Kind> NotificationTarget::kindForCategory(std::string_view category) noexcept {
  // Without this line the review category would give no kind, as the loop cannot find it.
  if (category == NotificationCategoryID::permissionReview) return Kind::permission;
  for (const auto& r : kinds) {
    if (r.category == category) return r.kind;
  }
  return std::nullopt;
}

}  // namespace velmo
