#pragma once
// What a phone notification points at: the request or the conversation that the phone opens
// when the user taps it or presses one of its actions. It is built from the name of the cloud
// record that fired, travels as the notification's category and its userInfo, and is read back
// from them. The phone app is a peer: identifiers and keys here are wire texts.

#include "VelmoShared/Coding/RawValue.h"

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmo {

// The notification categories, each with its own set of action buttons on the phone.
namespace NotificationCategoryID {
inline constexpr std::string_view permission = "VELMO_PERMISSION";
inline constexpr std::string_view permissionReview = "VELMO_PERMISSION_REVIEW";
inline constexpr std::string_view question = "VELMO_QUESTION";
inline constexpr std::string_view test = "VELMO_TEST";
inline constexpr std::string_view message = "VELMO_MESSAGE";
}  // namespace NotificationCategoryID

struct NotificationTarget {
  // Raw values are the wire texts that the phone reads back from a notification.
  enum class Kind { permission, question, test, message };

  // The userInfo keys.
  struct Key {
    static constexpr std::string_view kind = "velmo.kind";
    static constexpr std::string_view mac = "velmo.mac";
    static constexpr std::string_view request = "velmo.request";
    static constexpr std::string_view session = "velmo.session";
  };

  using UserInfo = std::map<std::string, std::string, std::less<>>;

  Kind kind = Kind::permission;
  std::string macID;
  std::optional<std::string> requestID;    // permission, question and test targets
  std::optional<std::string> sessionHash;  // message targets
  // The request must be opened in the app, not answered from the notification. Not carried in
  // userInfo.
  bool reviewOnly = false;

  // A target for a request.
  NotificationTarget(Kind kind, std::string macID, std::string requestID);
  // A target for the conversation of that session hash on that Mac.
  static NotificationTarget message(std::string macID, std::string sessionHash);

  // A message record's name gives a message target whatever the kind; a request record's name
  // gives a target of the subscription's kind when that is permission, question or test.
  static std::optional<NotificationTarget> fromRecordName(std::string_view recordName, std::optional<Kind> kind);
  // Reads back a notification's userInfo (an object); a value that is not a string counts as
  // missing, and names that are not valid give nothing. reviewOnly comes back false.
  static std::optional<NotificationTarget> fromUserInfo(const nlohmann::json& userInfo);

  // The category of the kind; a review-only permission target has its own.
  std::string_view categoryIdentifier() const noexcept;
  UserInfo userInfo() const;

  // The id of the cloud subscription that raises notifications of the kind.
  static std::string_view subscriptionID(Kind kind) noexcept;
  static std::optional<Kind> kindForSubscription(std::string_view subscriptionID) noexcept;
  static std::string_view categoryIdentifier(Kind kind) noexcept;
  // Both permission categories give permission.
  static std::optional<Kind> kindForCategory(std::string_view categoryIdentifier) noexcept;

  bool operator==(const NotificationTarget&) const = default;

 private:
  NotificationTarget() = default;
};

template <>
struct RawValues<NotificationTarget::Kind> {
  static constexpr std::pair<NotificationTarget::Kind, std::string_view> table[] = {
      {NotificationTarget::Kind::permission, "permission"},
      {NotificationTarget::Kind::question, "question"},
      {NotificationTarget::Kind::test, "test"},
      {NotificationTarget::Kind::message, "message"},
  };
};

}  // namespace velmo
