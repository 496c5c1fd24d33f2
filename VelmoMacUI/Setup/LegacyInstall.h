#pragma once
// An older install ran the hub and a bridge as user units of their own, with regular unit
// files in the user's unit folder ($XDG_CONFIG_HOME/systemd/user). Finds whether systemd still
// has them loaded from there, and removes them. The current hub's unit is the user's copy of
// the installed one under the same name, marked as ours, never one of them.

#include "Platform/LoginServices/SystemLoginServices.h"
#include "Platform/Process/CommandRunner.h"
#include "VelmoMacUI/AgentHooks/SetupPaths.h"

#include <array>
#include <string_view>
#include <vector>

namespace velmo {

class LegacyInstall {
 public:
  static constexpr std::array<std::string_view, 2> labels = {"io.velmodassik.hub", "io.velmodassik.bridge"};
  static constexpr std::string_view systemctl = SystemLoginServices::defaultSystemctl;

  // The runner must outlive this value.
  LegacyInstall(SetupPaths paths, const CommandRunner& runner,
                std::filesystem::path systemctlPath = std::filesystem::path(systemctl))
      : paths_(std::move(paths)), runner_(runner), systemctl_(std::move(systemctlPath)) {}

  // <the user's unit folder>/<label>.service
  std::filesystem::path plist(std::string_view label) const;
  // The labels loaded from their old unit file, in the order of `labels`. Never fails.
  std::vector<std::string> loadedLabels() const;
  bool isRunning() const { return !loadedLabels().empty(); }
  // Deletes both old unit files and stops both units; the current hub's own unit is neither
  // deleted nor stopped. Throws at the first deletion or start of systemctl that fails; a unit
  // that was not running is not a failure.
  void remove() const;

 private:
  bool isLoaded(std::string_view label) const;
  // A regular file there that is not the current hub's own unit.
  bool isOldUnit(std::string_view label) const;

  SetupPaths paths_;
  const CommandRunner& runner_;
  std::filesystem::path systemctl_;
};

}  // namespace velmo
