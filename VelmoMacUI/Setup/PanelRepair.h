#pragma once
// The menu panel's repair tiles that agent setup fills: connecting the first agent that is
// installed but not connected, and showing a file of an agent's that is not valid JSON.

#include "VelmoMacUI/Setup/SetupAction.h"

#include <filesystem>
#include <string>

namespace velmo {

struct PanelRepair {
  struct Connect {
    SetupAction action;
    std::string agent;
    bool operator==(const Connect&) const = default;
  };

  struct Unreadable {
    std::string agent;
    std::filesystem::path file;
    bool operator==(const Unreadable&) const = default;
  };
};

}  // namespace velmo
