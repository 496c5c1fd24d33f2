#pragma once
// The desktop's own settings panes that the app offers to open. A button for a pane shows only
// where the desktop has a tool that opens it, so that no button opens nothing.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmo {

class Workspace;

namespace SystemSettings {

enum class Pane {
  network,
  language,
  // No desktop here has a pane for the cloud account: never offered.
  appleAccount,
};

// The words that open the pane, the first being the tool's path on PATH: GNOME's control
// centre, else KDE's system settings; none when neither is there or no desktop has the pane.
std::optional<std::vector<std::string>> command(Pane pane, const Workspace& workspace);

// Starts the pane's tool apart from us; false when there is none or it cannot be started.
bool open(Pane pane, const Workspace& workspace);

}  // namespace SystemSettings
}  // namespace velmo
