#pragma once
// What became of a message accepted from the phone: kept for later pickup, or handed to the
// session.

#include "VelmoShared/Coding/RawValue.h"

#include <string_view>
#include <utility>

namespace velmo {

enum class SendStatus { queued, delivered };

template <>
struct RawValues<SendStatus> {
  static constexpr std::pair<SendStatus, std::string_view> table[] = {
      {SendStatus::queued, "queued"},
      {SendStatus::delivered, "delivered"},
  };
};

}  // namespace velmo
