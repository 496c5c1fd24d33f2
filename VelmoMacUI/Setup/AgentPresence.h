#pragma once
// How setup tells that an agent is installed on this machine, whichever mechanism serves it:
// its programs on the path, its applications, its own files and folders.

#include "VelmoMacUI/AgentHooks/SetupPaths.h"

#include <string>
#include <string_view>
#include <vector>

namespace velmo {

struct SetupDependencies;

// The agent is installed when any test holds, tried in this order.
struct AgentPresence {
  // Found on the path.
  std::vector<std::string> programs;
  // Application bundles.
  std::vector<std::string_view> apps{};
  // Its own files and folders.
  bool (*files)(const SetupPaths& paths) = nullptr;

  bool holds(const SetupDependencies& dependencies) const;
};

}  // namespace velmo
