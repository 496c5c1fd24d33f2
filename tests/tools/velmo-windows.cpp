// velmo-windows: the tray app's windows over its real models, for tests and for trying them out.
//
//   velmo-windows [--resources DIR] [--bundle PREFIX] [--systemctl PATH] [--frames]
//                 WINDOW [OPTIONS] [WINDOW [OPTIONS]]...
//   onboarding [--launch]
//              the first-run onboarding; with --launch only when the app's launch would open
//              it (onboarding not finished and nothing paired)
//   pairing    the pairing window; with onboarding too, both show the one offer of the main
//              model
//   settings [--section S]
//              the settings window, on the section S (general, agents, devices, icloud,
//              advanced, about) or on the one it would open on; its frame and split are kept
//              in the app's defaults
//
// The models are the app's own over the process environment (VELMO_HOME, VELMO_PORT, ...), built
// as the app's launch builds them. Exits 0 when the last window has closed, or at once when no
// window opens. DIR holds the language folders in place of the app's own resources. Agent setup
// sees the app installed in PREFIX (by default this program's own install, if any) and runs
// PATH wherever it would run the system's systemctl, as velmo-setup does. With
// --frames each window is timed from the request to show it to its first frame, cold and then
// shown again after it closed, printed as "frame NAME cold MS" and "frame NAME again MS", and
// closed after each. A usage error exits 2, any other error 1.

#include "Platform/Desktop/AppearanceSettings.h"
#include "Platform/Desktop/UserDefaults.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/LoginServices/SystemLoginServices.h"
#include "Platform/System/UserAccount.h"
#include "VelmoAgentLogos/AgentLogos.h"
#include "VelmoMacUI/MenuBar/MacL10n.h"
#include "VelmoMacUI/Model/MacModel.h"
#include "VelmoMacUI/Onboarding/OnboardingModel.h"
#include "VelmoMacUI/Onboarding/OnboardingStore.h"
#include "VelmoMacUI/Qt/Kit/UIKit.h"
#include "VelmoMacUI/Qt/Onboarding/OnboardingWindow.h"
#include "VelmoMacUI/Qt/Pairing/PairingWindow.h"
#include "VelmoMacUI/Qt/Settings/SettingsPages.h"
#include "VelmoMacUI/Qt/Settings/SettingsWindowController.h"
#include "VelmoMacUI/Setup/SetupModel.h"
#include "VelmoShared/Home/VelmoEnvironment.h"
#include "tests/tools/SystemctlSetup.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QQmlEngine>
#include <QQuickWindow>

#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace velmo;

constexpr int usageStatus = 2;

using Options = std::span<const std::string>;

// What every window is built over: the app's models, the QML engine with the kit, and the
// windows still open.
struct App {
  EnvironmentMap environment = processEnvironment();
  std::unique_ptr<MacModel> mac;
  std::unique_ptr<SetupModel> setup;
  QQmlEngine* engine = nullptr;
  bool frames = false;
  // Started by each window's row as it asks for the window.
  QElapsedTimer asked;
  int open = 0;
  std::vector<std::unique_ptr<QObject>> windows;
  std::vector<std::shared_ptr<void>> keep;

  // Counts a shown window in; the application quits when the last has closed.
  template <typename Window>
  void track(std::string_view name, Window& window) {
    ++open;
    if (frames) return timeFrames(name, window);
    QObject::connect(&window, &Window::closed, [this] { closedOne(); });
  }

 private:
  void closedOne() {
    if (--open == 0) QCoreApplication::quit();
  }

  // Times the first frame of the window just shown, then closes it, shows it again, times that
  // and closes it for good.
  template <typename Window>
  void timeFrames(std::string_view name, Window& window) {
    auto timer = std::make_shared<QElapsedTimer>(asked);
    auto round = std::make_shared<int>(0);
    const auto timeFrame = [name, timer, round](QQuickWindow* shown) {
      // The render thread may have swapped again before the first swap reaches this thread.
      auto connection = std::make_shared<QMetaObject::Connection>();
      *connection = QObject::connect(shown, &QQuickWindow::frameSwapped, shown, [=] {
        if (!*connection) return;
        QObject::disconnect(*connection);
        *connection = {};
        std::cout << "frame " << name << (*round == 0 ? " cold " : " again ") << timer->elapsed() << std::endl;
        QMetaObject::invokeMethod(shown, [shown] { shown->close(); }, Qt::QueuedConnection);
      });
    };
    QObject::connect(&window, &Window::closed, [this, &window, timer, round, timeFrame] {
      if (++*round > 1) return closedOne();
      timer->start();
      window.show();
      timeFrame(window.window());
    });
    timeFrame(window.window());
  }
};

// Opens the window, or nothing: 0, or usageStatus for options it does not take, or 1 when it
// cannot be made.
using Open = std::function<int(App&, Options)>;

int onboarding(App& app, Options options) {
  bool launch = false;
  for (const std::string& option : options) {
    if (option != "--launch") return usageStatus;
    launch = true;
  }
  if (launch && !onboardingOpensAtLaunch(app.environment, *app.mac)) return 0;
  app.asked.start();
  auto window = std::make_unique<OnboardingWindow>(*app.engine, [&app] {
    return OnboardingModel::live(*app.mac, *app.setup, app.environment);
  });
  window->show();
  if (!window->isOpen()) return 1;
  app.track("onboarding", *window);
  app.windows.push_back(std::move(window));
  return 0;
}

int pairing(App& app, Options options) {
  if (!options.empty()) return usageStatus;
  app.asked.start();
  auto window = std::make_unique<PairingWindow>(*app.engine, *app.mac);
  window->show();
  if (!window->isOpen()) return 1;
  app.track("pairing", *window);
  app.windows.push_back(std::move(window));
  return 0;
}

int settings(App& app, Options options) {
  std::optional<SettingsSection> section;
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (options[i] != "--section" || i + 1 >= options.size()) return usageStatus;
    section = fromRawValue<SettingsSection>(options[++i]);
    if (!section) return usageStatus;
  }
  // The model's own defaults: one store for the app, which writes it whole.
  std::shared_ptr<UserDefaults> defaults = app.mac->defaults();
  if (!defaults) defaults = UserDefaults::inMemory();
  auto workspace = std::make_shared<const Workspace>(Workspace::live());
  // No other window here: pairing and the assistant do nothing.
  SettingsActions actions = SettingsPages::actions(*app.mac, *app.setup, {}, workspace);
  auto controller = std::make_unique<SettingsWindowController>(
      *app.engine, *defaults, SettingsPages::content(*app.engine, *app.mac, *app.setup, *defaults, actions, workspace));
  // As the app refreshes its models before it shows the window: else the pages start empty.
  app.mac->refreshLocalState();
  app.setup->refresh();
  controller->show(section);
  if (!controller->window()) return 1;
  app.track("settings", *controller);
  app.keep.push_back(std::move(defaults));
  app.windows.push_back(std::move(controller));
  return 0;
}

struct Window {
  std::string_view name;
  std::string_view options;
  Open open;
};

// One row per window.
const Window windows[] = {
    {"onboarding", "[--launch]", onboarding},
    {"pairing", "", pairing},
    {"settings", "[--section S]", settings},
};

const Window* windowNamed(std::string_view name) {
  for (const Window& window : windows) {
    if (window.name == name) return &window;
  }
  return nullptr;
}

int usage() {
  std::cerr << "usage: velmo-windows [--resources DIR] [--bundle PREFIX] [--systemctl PATH] [--frames]\n"
               "                     WINDOW [OPTIONS] [WINDOW [OPTIONS]]...\nwindows:\n";
  for (const Window& window : windows) std::cerr << "  " << window.name << " " << window.options << "\n";
  return usageStatus;
}

// The windows named and the options after each.
struct Request {
  const Window* window;
  std::vector<std::string> options;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  std::optional<std::filesystem::path> bundle = UserAccount::installPrefix();
  std::filesystem::path systemctl(SystemLoginServices::defaultSystemctl);
  bool frames = false;
  while (!arguments.empty() && arguments[0].starts_with("--")) {
    if (arguments[0] == "--frames") {
      frames = true;
      arguments.erase(arguments.begin());
      continue;
    }
    if (arguments.size() < 2) return usage();
    const std::string& value = arguments[1];
    if (arguments[0] == "--resources") {
      if (!MacL10n::useResources(value)) {
        std::cerr << "velmo-windows: cannot use the resources in " << value << "\n";
        return 1;
      }
    } else if (arguments[0] == "--bundle") {
      bundle = std::filesystem::absolute(value);
    } else if (arguments[0] == "--systemctl") {
      systemctl = std::filesystem::absolute(value);
    } else {
      return usage();
    }
    arguments.erase(arguments.begin(), arguments.begin() + 2);
  }
  std::vector<Request> requests;
  for (const std::string& argument : arguments) {
    if (argument.starts_with("--")) {
      if (requests.empty()) return usage();
      requests.back().options.push_back(argument);
    } else if (const Window* window = windowNamed(argument)) {
      requests.push_back({window, {}});
    } else if (!requests.empty() && !requests.back().options.empty()) {
      // The value of the option before it.
      requests.back().options.push_back(argument);
    } else {
      return usage();
    }
  }
  if (requests.empty()) return usage();

  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  const auto main = [](MacModel::Task task) {
    QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection);
  };
  DesktopAppearanceSettings appearance(main);
  QQmlEngine engine;
  UIKit::install(engine, appearance, AgentLogos::shared());

  App app;
  app.engine = &engine;
  app.frames = frames;
  app.mac = MacModel::live(app.environment, main);
  app.setup = std::make_unique<SetupModel>(systemctlDependencies(bundle, systemctl), SetupModel::Executors::detached(main));
  // As the app's launch: the pairings read again before anything decides on them.
  app.mac->start();
  for (const Request& request : requests) {
    const int opened = request.window->open(app, request.options);
    if (opened == usageStatus) return usage();
    if (opened != 0) {
      std::cerr << "velmo-windows: the " << request.window->name << " window cannot be made\n";
      return opened;
    }
  }
  int status = 0;
  if (app.open > 0) status = QApplication::exec();
  app.windows.clear();
  app.mac->stop();
  return status;
}
