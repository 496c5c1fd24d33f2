#pragma once
// The cloud bridge as the app starts it at launch, without the app: the log's start line, the
// Mac id, one bridge over the local hub and the cloud store, run until SIGTERM or SIGINT.

#include "VelmoShared/Home/VelmoEnvironment.h"

#include <optional>
#include <string>
#include <vector>

namespace velmo::BridgeHost {

inline constexpr const char* usage = "velmo-bridge [--version]";

// The command line, before anything else: none runs the bridge (nullopt); --version prints the
// version on standard output (0); anything else, --help among it, prints the usage on standard
// error (2). Either way nothing in the home folder is looked at.
std::optional<int> commandLine(const std::vector<std::string>& arguments);

// The exit status: 0 once stopped by a signal, 1 when the bridge could not start.
int run(const EnvironmentMap& environment);

}  // namespace velmo::BridgeHost
