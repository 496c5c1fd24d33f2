#pragma once
// What a phone notification points at. For now only its kinds; the sound choice takes one.

#include "VelmoShared/RawValue.h"

#include <string_view>
#include <utility>

namespace velmo {

struct NotificationTarget {
  // Raw values are the wire texts that the phone reads back from a notification.
  enum class Kind { permission, question, test, message };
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
