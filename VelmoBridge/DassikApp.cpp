#include "VelmoBridge/DassikApp.h"

#include "Platform/Desktop/AppearanceSettings.h"
#include "Platform/Desktop/UserDefaults.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/Time/Clock.h"
#include "VelmoAgentLogos/AgentLogos.h"
#include "VelmoBridge/AppUpdater.h"
#include "VelmoBridge/BridgeThread.h"
#include "VelmoBridge/TrayPresence.h"
#include "VelmoBridgeCore/Log/BridgeLog.h"
#include "VelmoMacUI/Model/MacModel.h"
#include "VelmoMacUI/Onboarding/OnboardingModel.h"
#include "VelmoMacUI/Onboarding/OnboardingStore.h"
#include "VelmoMacUI/Qt/Kit/UIKit.h"
#include "VelmoMacUI/Qt/Model/ModelFace.h"
#include "VelmoMacUI/Qt/Onboarding/OnboardingWindow.h"
#include "VelmoMacUI/Qt/Pairing/PairingWindow.h"
#include "VelmoMacUI/Qt/Panel/PanelWindows.h"
#include "VelmoMacUI/Qt/Settings/SettingsPages.h"
#include "VelmoMacUI/Qt/Settings/SettingsWindowController.h"
#include "VelmoMacUI/Qt/Setup/SetupFace.h"
#include "VelmoMacUI/Setup/SetupModel.h"
#include "VelmoMacUI/Updater/Updater.h"
#include "VelmoShared/Home/ProcessLock.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QUrl>
#include <chrono>
#include <iostream>
#include <stdexcept>
#include <variant>

namespace velmo {
namespace {

// Between two refreshes. Counted on the boot clock in one-second ticks, so that a refresh due
// while the machine slept runs soon after it wakes.
constexpr auto refreshInterval = std::chrono::seconds(15);

}  // namespace

DassikApp::DassikApp(EnvironmentMap environment, SetupMaker makeSetup, std::filesystem::path systemctl, QObject* parent)
    : QObject(parent),
      environment_(std::move(environment)),
      makeSetup_(std::move(makeSetup)),
      systemctl_(std::move(systemctl)) {}

DassikApp::~DassikApp() { stop(); }

void DassikApp::onMain(std::function<void()> task) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
}

std::optional<FileLock> DassikApp::lockHome(const EnvironmentMap& environment) {
  if (LocalBridge::homeProblem(environment)) return std::nullopt;
  const std::filesystem::path home = VelmoEnvironment::home(environment);
  const std::filesystem::path file = home / ".velmo-dassik.lock";
  std::variant<FileLock, ProcessLock::Held> taken = [&] {
    try {
      return ProcessLock::take(file);
    } catch (const std::filesystem::filesystem_error& error) {
      throw std::runtime_error("cannot lock " + file.string() + ": " + error.code().message());
    }
  }();
  if (auto* lock = std::get_if<FileLock>(&taken)) return std::move(*lock);
  const auto pid = std::get<ProcessLock::Held>(taken).holder;
  throw std::runtime_error("another velmo-dassik is using " + home.string() + " (pid " +
                           (pid ? std::to_string(*pid) : std::string("unknown")) + ")");
}

std::function<void(const std::string&)> DassikApp::logLine() {
  // From any thread; written on the main thread.
  return [self = QPointer<DassikApp>(this)](const std::string& line) {
    onMain([self, line, at = Clock::system().date()] {
      if (self && self->modelLog_) self->modelLog_->write(line, at);
    });
  };
}

MacModel& DassikApp::model() {
  if (!model_) {
    model_ = MacModel::live(environment_, &DassikApp::onMain,
                            [log = logLine()](MacModel::Dependencies& dependencies) { dependencies.log = log; });
  }
  return *model_;
}

SetupModel& DassikApp::setup() {
  if (!setup_) {
    setup_ =
        makeSetup_ ? makeSetup_() : SetupModel::live(SetupModel::Executors::detached(&DassikApp::onMain), logLine());
  }
  return *setup_;
}

QQmlEngine& DassikApp::engine() {
  if (!engine_) {
    appearance_ = std::make_unique<DesktopAppearanceSettings>(&DassikApp::onMain);
    engine_ = std::make_unique<QQmlEngine>();
    UIKit::install(*engine_, *appearance_, AgentLogos::shared());
  }
  return *engine_;
}

OnboardingWindow& DassikApp::onboarding() {
  if (!onboarding_) {
    onboarding_ = std::make_unique<OnboardingWindow>(
        engine(), [this] { return OnboardingModel::live(model(), setup(), environment_); });
  }
  return *onboarding_;
}

PairingWindow& DassikApp::pairing() {
  if (!pairing_) pairing_ = std::make_unique<PairingWindow>(engine(), model());
  return *pairing_;
}

void DassikApp::showPairing() {
  PanelWindows::closeMenuBarPanel();
  pairing().show();
}

SettingsWindowController& DassikApp::settings() {
  if (!settings_) {
    // The model's own defaults: one store for the app, which writes it whole.
    defaults_ = model().defaults();
    if (!defaults_) defaults_ = UserDefaults::inMemory();
    auto workspace = std::make_shared<const Workspace>(Workspace::live());
    // The updater may be made after the window: it is looked for at each check.
    const auto checkForUpdates = [this] {
      if (updater_) {
        AppUpdater::checkNow(*updater_, model());
      } else {
        SettingsPages::refuseUpdateCheck(model());
      }
    };
    SettingsPages::AppCommands commands{.pair = [this] { showPairing(); },
                                        .setUp = [this] { onboarding().show(); },
                                        .checkForUpdates = checkForUpdates};
    SettingsActions actions = SettingsPages::actions(model(), setup(), std::move(commands), workspace);
    settings_ = std::make_unique<SettingsWindowController>(
        engine(), *defaults_, SettingsPages::content(engine(), model(), setup(), *defaults_, actions, workspace));
  }
  return *settings_;
}

void DassikApp::makePanel() {
  modelFace_ = std::make_unique<ModelFace>(model());
  setupFace_ = std::make_unique<SetupFace>(setup());
  // What the panel's buttons do: the panel itself closes first where it should.
  auto context = std::make_unique<QQmlContext>(&engine());
  context->setContextProperty("velmoApp", this);
  QQmlComponent component(&engine());
  component.setData("import Velmo.UI\n"
                    "TrayPanel {\n"
                    "  quitApp: () => velmoApp.quit()\n"
                    "  pairDevice: () => velmoApp.showPairing()\n"
                    "  showSettings: (section) => velmoApp.showSettingsAt(section)\n"
                    "}\n",
                    QUrl());
  QVariantMap initial{{"model", QVariant::fromValue(modelFace_.get())},
                      {"setup", QVariant::fromValue(setupFace_.get())}};
  QObject* made = component.createWithInitialProperties(initial, context.get());
  panel_ = qobject_cast<QQuickWindow*>(made);
  panelHolder_.reset(made);
  // The context lives as long as the panel made in it, and goes before the engine.
  if (made) context.release()->setParent(made);
  if (!panel_) {
    qWarning("velmo-dassik: the panel could not be made: %s", qPrintable(component.errorString()));
    return;
  }
}

void DassikApp::togglePanel() {
  if (!panel_) return;
  if (panel_->isVisible()) {
    panel_->hide();
    return;
  }
  // Below the icon (or the pointer), inside the screen's usable area.
  PanelWindows::open(*panel_, presence_ ? presence_->anchor() : QPoint());
}

void DassikApp::showSettingsAt(const QString& section) {
  showSettings(fromRawValue<SettingsSection>(section.toStdString()));
}

void DassikApp::quit() { QCoreApplication::quit(); }

void DassikApp::showSettings(std::optional<SettingsSection> section) {
  refresh();
  PanelWindows::closeMenuBarPanel();
  settings().show(section);
}

void DassikApp::launch() {
  // The bridge log, and the sink that writes a line there and hands it to the model: the
  // bridge's last lines reach the main loop after its stop, maybe after the app is gone.
  log_ = std::make_shared<BridgeLog>(BridgeLog::defaultURL(environment_));
  MacModel& shared = model();
  const LocalBridge::Log sink = [log = log_, self = QPointer<DassikApp>(this)](const std::string& line) {
    log->write(line, Clock::system().date());
    onMain([self, line] {
      if (self && self->model_) self->model_->noteBridgeLog(line);
    });
  };
  // The bridge, which logs its start line and reads the Mac id. A home another user could write
  // gets no bridge, and nothing written into it.
  if (const auto why = LocalBridge::homeProblem(environment_)) {
    std::cerr << "velmo-dassik: bridge not started: " << *why << "\n";
  } else {
    modelLog_ = log_;
    bridge_ = BridgeThread::start(environment_, sink);
  }
  // The model's hub loop.
  shared.start();
  // The presence on the desktop, following the model's icon, before anything that waits.
  presence_ = std::make_unique<TrayPresence>(engine());
  makePanel();
  connect(presence_.get(), &TrayPresence::activated, this, &DassikApp::togglePanel);
  shared.observe(MacModel::Field::menuBarIcon, [this] { showIcon(); });
  appearance_->observe([this] { showIcon(); });
  showIcon();
  // The agents' command-line link, once the setup model's first reading is in.
  setup().refreshCLILinkIfReady();
  // The hub's hand-over from the last update, then the updater unless it stays off, both made
  // off this thread.
  updaterMaking_ = AppUpdater::make(
      environment_, shared, setup(), [this] { quit(); },
      [self = QPointer<DassikApp>(this)](std::shared_ptr<Updater> made) {
        if (!self || self->stopped_ || !made) return;
        self->updater_ = std::move(made);
        self->updater_->start();
      },
      systemctl_);
  // The first refresh at once, then every 15 s.
  refresh();
  // The onboarding, for a new user with nothing paired.
  if (onboardingOpensAtLaunch(environment_, shared)) onboarding().show();
  refreshTimer_.setInterval(1000);
  connect(&refreshTimer_, &QTimer::timeout, this, [this, next = BootClock::now() + refreshInterval]() mutable {
    if (BootClock::now() < next) return;
    next = BootClock::now() + refreshInterval;
    refresh();
  });
  refreshTimer_.start();
}

void DassikApp::showIcon() {
  if (presence_ && model_) {
    presence_->show(model_->menuBarIcon(), appearance_->current());
  }
}

void DassikApp::refresh() {
  model().refreshLocalState();
  setup().refresh();
}

void DassikApp::stop() {
  if (stopped_) return;
  stopped_ = true;
  if (updater_) updater_->stop();
  refreshTimer_.stop();
  if (bridge_) bridge_->stop();
  if (model_) model_->stop();
  // A hand-over still under way ends within its systemctl's time limits; what it made is dropped.
  if (updaterMaking_.joinable()) updaterMaking_.join();
}

}  // namespace velmo
