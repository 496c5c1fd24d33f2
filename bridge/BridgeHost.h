#pragma once
// The cloud bridge as the app starts it at launch, without the app: the log's start line, the
// Mac id, one bridge over the local hub and the cloud store, run until SIGTERM or SIGINT.

#include "VelmoShared/Home/VelmoEnvironment.h"

namespace velmo::BridgeHost {

// The exit status: 0 once stopped by a signal, 1 when the bridge could not start.
int run(const EnvironmentMap& environment);

}  // namespace velmo::BridgeHost
