/*
 * Reduces the hub's saved push status or, failing that, the mere presence of the settings file to
 * one of three line states.
 */
#include "VelmoMacUI/Model/LivePushLine.h"

#include "VelmoCore/LiveActivity/APNsConfig.h"

#include <system_error>

namespace velmo {

LivePushLine LivePushLine::make(const std::optional<LivePushStatus>& status, bool configExists) {
  if (!status) return configExists ? on() : notConfigured();
  switch (status->state) {
    case LivePushStatus::State::on:
      return on(status->lastPushAt);
    case LivePushStatus::State::notConfigured:
      return notConfigured();
    case LivePushStatus::State::invalid:
      // An invalid state without a recorded error shows the settings file's name instead.
      return error(status->lastError.value_or(std::string(APNsConfig::fileName)));
    case LivePushStatus::State::error:
      return error(status->lastError.value_or("?"));
  }
  return notConfigured();
}

LivePushLine LivePushLine::read(const std::filesystem::path& home) {
  // With an error_code `exists` does not throw; a failed lookup counts as no settings file.
  std::error_code ignored;
  const bool configExists = std::filesystem::exists(home / APNsConfig::fileName, ignored);
  return make(LivePushStatus::load(home), configExists);
}

}  // namespace velmo
