#pragma once
// The hub connection as the app sees it: its event stream connecting, open, or failed.

#include "VelmoShared/Coding/RawValue.h"

namespace velmo {

enum class HubStatus { connecting, online, offline };

template <>
struct RawValues<HubStatus> {
  static constexpr std::pair<HubStatus, std::string_view> table[] = {
      {HubStatus::connecting, "connecting"},
      {HubStatus::online, "online"},
      {HubStatus::offline, "offline"},
  };
};

}  // namespace velmo
