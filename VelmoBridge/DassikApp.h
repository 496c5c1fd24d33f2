#pragma once
// The tray app: at launch the bridge log, the bridge on its thread, the main model's hub loop,
// the tray presence, then the agents' command-line link and the updater, whose systemctl and
// seal checks run off the Qt thread; a refresh at once and every 15 s; at quit one stop
// sequence, whether it comes from Quit, SIGTERM or SIGINT.

#include "VelmoShared/Home/FileLock.h"
#include "VelmoShared/Home/VelmoEnvironment.h"

#include <QObject>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

class QQmlEngine;
class QQuickWindow;

namespace velmo {

class AppearanceSettings;
class BridgeLog;
class BridgeThread;
class MacModel;
class ModelFace;
class OnboardingWindow;
class PairingWindow;
class SettingsWindowController;
class SetupFace;
class SetupModel;
class TrayPresence;
class Updater;
class UserDefaults;
enum class SettingsSection;

class DassikApp : public QObject {
  Q_OBJECT

 public:
  // Makes the setup model, on the main thread; none: the live one of the installed app.
  using SetupMaker = std::function<std::unique_ptr<SetupModel>()>;

  // `systemctl` runs the hub's hand-over after an update; the system's when empty.
  explicit DassikApp(EnvironmentMap environment, SetupMaker makeSetup = {}, std::filesystem::path systemctl = {},
                     QObject* parent = nullptr);
  ~DassikApp() override;

  // The launch steps, in order; on the main thread, once Qt's loop is made.
  void launch();
  // Stops the updater, the bridge (and joins its thread), then the model; once. Waits for the
  // updater's making when it is still under way.
  void stop();

  // Made on first use and kept for the run.
  MacModel& model();
  SetupModel& setup();
  QQmlEngine& engine();
  TrayPresence* presence() const { return presence_.get(); }

  // The app's windows, each made on its first show and reused while it lives.
  OnboardingWindow& onboarding();
  PairingWindow& pairing();
  SettingsWindowController& settings();
  // The panel, made hidden at launch: shown below the icon, or hidden when it shows.
  QQuickWindow* panel() const { return panel_; }
  void togglePanel();
  // The panel's actions: the settings at a section's raw value ("" for the one it opens on),
  // and the app's quit.
  Q_INVOKABLE void showSettingsAt(const QString& section);
  Q_INVOKABLE void quit();
  Q_INVOKABLE void showPairing();
  // Refreshes, then shows the settings on the section asked for, or on the one it would open on.
  void showSettings(std::optional<SettingsSection> section);
  bool bridgeRunning() const { return bridge_ != nullptr; }
  // Once the launch has made it, off the main thread; none while it is made or when it is off.
  Updater* updater() const { return updater_.get(); }

  // Runs the task on the main thread, from any thread.
  static void onMain(std::function<void()> task);

  // One app per home, as one hub: two would run two bridges on one cloud database. The lock on
  // the home's .velmo-dassik.lock, with this process's id in it, to hold for the app's whole
  // life; none for a home another user could write, where nothing is written. Throws
  // std::runtime_error naming the app that holds it, "another velmo-dassik is using <home>
  // (pid <n>)", or why the lock cannot be taken.
  static std::optional<FileLock> lockHome(const EnvironmentMap& environment);

 private:
  void refresh();
  void showIcon();
  void makePanel();
  // Writes a line of the app's own into the bridge log, beside the bridge's.
  std::function<void(const std::string&)> logLine();

  EnvironmentMap environment_;
  SetupMaker makeSetup_;
  std::filesystem::path systemctl_;
  std::thread updaterMaking_;
  std::shared_ptr<BridgeLog> log_;
  // The bridge log once launch() found the home ours: the models' own lines go there too,
  // through logLine().
  std::shared_ptr<BridgeLog> modelLog_;
  std::unique_ptr<AppearanceSettings> appearance_;
  std::unique_ptr<QQmlEngine> engine_;
  std::unique_ptr<MacModel> model_;
  std::unique_ptr<SetupModel> setup_;
  std::unique_ptr<BridgeThread> bridge_;
  std::shared_ptr<Updater> updater_;
  std::unique_ptr<TrayPresence> presence_;
  std::shared_ptr<UserDefaults> defaults_;
  std::unique_ptr<ModelFace> modelFace_;
  std::unique_ptr<SetupFace> setupFace_;
  std::unique_ptr<QObject> panelHolder_;
  QQuickWindow* panel_ = nullptr;
  std::unique_ptr<OnboardingWindow> onboarding_;
  std::unique_ptr<PairingWindow> pairing_;
  std::unique_ptr<SettingsWindowController> settings_;
  QTimer refreshTimer_;
  bool stopped_ = false;
};

}  // namespace velmo
