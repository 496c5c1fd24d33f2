/*
 * Reduces both service states and the older-install flag to one phase by ordered tests.
 */
#include "VelmoMacUI/Setup/SetupPhase.h"

namespace velmo {

SetupPhase SetupPhases::from(ServiceStatus hub, ServiceStatus app, bool legacyRunning) {
  if (legacyRunning) return SetupPhase::legacyInstall;
  if (hub == ServiceStatus::requiresApproval || app == ServiceStatus::requiresApproval) {
    return SetupPhase::requiresApproval;
  }
  // Catches notRegistered and notFound alike; one such service is enough.
  if (hub != ServiceStatus::enabled || app != ServiceStatus::enabled) return SetupPhase::needsSetup;
  return SetupPhase::ready;
}

}  // namespace velmo
