#pragma once
// What became of a message accepted from the phone: kept for later pickup, or handed to the
// session; and the outcome of a send, which may be refused instead.

#include "VelmoShared/Coding/RawValue.h"

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace velmo {

enum class SendStatus { queued, delivered };

// A message the phone sent that was not handed over; `code` is what the phone is told.
struct SendRefused {
  std::string code;
  bool operator==(const SendRefused&) const = default;
};
// What became of a message sent from the phone: handed over with its status, or refused.
using SendOutcome = std::variant<SendStatus, SendRefused>;

template <>
struct RawValues<SendStatus> {
  static constexpr std::pair<SendStatus, std::string_view> table[] = {
      {SendStatus::queued, "queued"},
      {SendStatus::delivered, "delivered"},
  };
};

}  // namespace velmo
