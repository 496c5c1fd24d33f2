#pragma once
// The one line a manual update check leaves under the panel's footer and in the settings.

#include "VelmoShared/Coding/RawValue.h"

namespace velmo {

enum class UpdateCheckLine {
  checking,     // a check is running
  upToDate,     // nothing newer to install
  failed,       // the check was refused or failed to run
  downloading,  // a newer build is announced and its archive is still arriving
};

template <>
struct RawValues<UpdateCheckLine> {
  static constexpr std::pair<UpdateCheckLine, std::string_view> table[] = {
      {UpdateCheckLine::checking, "checking"},
      {UpdateCheckLine::upToDate, "upToDate"},
      {UpdateCheckLine::failed, "failed"},
      {UpdateCheckLine::downloading, "downloading"},
  };
};

}  // namespace velmo
