#pragma once
// The settings window's pages as the app and velmo-windows both make them: the page that
// follows the navigation, over the app's models, and the window's actions wired the app's
// way. Main thread only.

#include "VelmoMacUI/Qt/Settings/SettingsWindowController.h"
#include "VelmoMacUI/Settings/SettingsActions.h"

#include <functional>
#include <memory>

class QQmlEngine;

namespace velmo {

class MacModel;
class SetupModel;
class UserDefaults;
class Workspace;

namespace SettingsPages {

// What only the app can do: its other windows, and its updater when it has one.
struct AppCommands {
  std::function<void()> pair, setUp;
  // None: the app runs without an updater, and a check is refused at once.
  std::function<void()> checkForUpdates;
};

// A check without an updater: refused at once, as the updater being off.
void refuseUpdateCheck(MacModel& model);

// Every callback of the window: the app's commands, the chime, the desktop's opener and file
// manager, and the clipboard.
SettingsActions actions(MacModel& model, SetupModel& setup, AppCommands commands,
                        std::shared_ptr<const Workspace> workspace);

// The content pane's page. The models and the defaults outlive the window.
SettingsWindowController::Content content(QQmlEngine& engine, MacModel& model, SetupModel& setup,
                                          UserDefaults& defaults, SettingsActions actions,
                                          std::shared_ptr<const Workspace> workspace);

}  // namespace SettingsPages
}  // namespace velmo
