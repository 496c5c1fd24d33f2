#pragma once
// The tray app's updater: built once at launch for the installed app that runs, its work on
// threads of its own, its sleeps and results on the Qt main loop.

#include "VelmoShared/Home/VelmoEnvironment.h"

#include <functional>
#include <memory>

namespace velmo {

class MacModel;
class SetupModel;
class Updater;

namespace AppUpdater {

// Carries out the hub's hand-over and returns the started updater, or none when it stays off
// (the log says why). `quit` is the app's own quit.
std::shared_ptr<Updater> start(const EnvironmentMap& environment, MacModel& model, SetupModel& setup,
                               std::function<void()> quit);

// The user's check: forced, and what it staged installed when that is safe.
void checkNow(Updater& updater, MacModel& model);

}  // namespace AppUpdater
}  // namespace velmo
