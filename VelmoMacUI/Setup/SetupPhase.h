#pragma once
// The setup card's phase, from the two login services and an older install still loaded.

#include "Platform/LoginServices/LoginServices.h"
#include "VelmoShared/Coding/RawValue.h"

namespace velmo {

enum class SetupPhase { legacyInstall, needsSetup, requiresApproval, ready };

namespace SetupPhases {
// An older install wins, then a service that waits for approval, then one not enabled.
SetupPhase from(ServiceStatus hub, ServiceStatus app, bool legacyRunning);
}  // namespace SetupPhases

template <>
struct RawValues<ServiceStatus> {
  static constexpr std::pair<ServiceStatus, std::string_view> table[] = {
      {ServiceStatus::notRegistered, "notRegistered"},
      {ServiceStatus::enabled, "enabled"},
      {ServiceStatus::requiresApproval, "requiresApproval"},
      {ServiceStatus::notFound, "notFound"},
  };
};

template <>
struct RawValues<AppService> {
  static constexpr std::pair<AppService, std::string_view> table[] = {{AppService::hub, "hub"}, {AppService::app, "app"}};
};

template <>
struct RawValues<SetupPhase> {
  static constexpr std::pair<SetupPhase, std::string_view> table[] = {
      {SetupPhase::legacyInstall, "legacyInstall"},
      {SetupPhase::needsSetup, "needsSetup"},
      {SetupPhase::requiresApproval, "requiresApproval"},
      {SetupPhase::ready, "ready"},
  };
};

}  // namespace velmo
