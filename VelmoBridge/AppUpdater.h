#pragma once
// The tray app's updater: built once at launch for the installed app that runs, its work on
// threads of its own, its sleeps and results on the Qt main loop. Building it runs the hub's
// hand-over (systemctl, up to a minute a call) and checks the seal of every file of the app, so
// it is built off the main thread too.

#include "VelmoShared/Home/VelmoEnvironment.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

namespace velmo {

class MacModel;
class SetupModel;
class Updater;

namespace AppUpdater {

// On a thread of its own, which it returns for the caller to join: carries out the hub's
// hand-over (with `systemctl`, the system's when empty) and builds the updater, then hands it to
// `ready` on the main thread, not yet started, or none when it stays off (the log says why).
// The models must outlive `ready`'s call. `quit` is the app's own quit.
std::thread make(const EnvironmentMap& environment, MacModel& model, SetupModel& setup, std::function<void()> quit,
                 std::function<void(std::shared_ptr<Updater>)> ready, const std::filesystem::path& systemctl = {});

// The user's check: forced, and what it staged installed when that is safe.
void checkNow(Updater& updater, MacModel& model);

}  // namespace AppUpdater
}  // namespace velmo
