#pragma once
// The folders and the LAN port the app's model works with, taken once from the process
// environment.

#include "VelmoShared/Home/VelmoEnvironment.h"

#include <filesystem>

namespace velmo {

struct MacEnvironment {
  std::filesystem::path velmoHome{};  // the hub's home folder: pairings, live-push status, push settings
  std::filesystem::path userHome{};  // where the agents' settings files are looked up
  int lanPort = VelmoEnvironment::defaultLANPort;  // written into new pairing links

  // VELMO_HOME's rule for the hub's folder, the user's home folder, VELMO_LAN_PORT's rule.
  static MacEnvironment current(const EnvironmentMap& environment);

  bool operator==(const MacEnvironment&) const = default;
};

}  // namespace velmo
