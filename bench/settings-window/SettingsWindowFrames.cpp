// How long the settings window takes to draw: from show() to its first frame when it is made
// (cold) and when it is shown again, and from a change of section to the next frame. Prints one
// line per measure, in milliseconds, the median of the runs; run by bench/settings-window.sh on
// an X server of its own.

#include "Platform/Desktop/AppearanceSettings.h"
#include "Platform/Desktop/UserDefaults.h"
#include "VelmoAgentLogos/AgentLogos.h"
#include "VelmoMacUI/Qt/Kit/UIKit.h"
#include "VelmoMacUI/Qt/Settings/SettingsWindowController.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

using namespace velmo;

// Milliseconds from `act` to the window's next frame.
double untilFrame(const std::function<QQuickWindow*()>& act) {
  QElapsedTimer timer;
  QEventLoop loop;
  timer.start();
  QQuickWindow* window = act();
  if (!window) return -1;
  const auto connection = QObject::connect(window, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit);
  QTimer::singleShot(5000, &loop, &QEventLoop::quit);
  loop.exec();
  QObject::disconnect(connection);
  return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication application(argc, argv);
  QGuiApplication::setQuitOnLastWindowClosed(false);
  const int runs = 9;
  FixedAppearanceSettings appearance;
  std::vector<double> cold, again, section;
  for (int run = 0; run < runs; ++run) {
    QQmlEngine engine;
    UIKit::install(engine, appearance, AgentLogos::shared());
    const auto defaults = UserDefaults::inMemory();
    SettingsWindowController controller(engine, *defaults);
    cold.push_back(untilFrame([&] {
      controller.show();
      return controller.window();
    }));
    controller.window()->close();
    QCoreApplication::processEvents();
    again.push_back(untilFrame([&] {
      controller.show();
      return controller.window();
    }));
    section.push_back(untilFrame([&] {
      controller.select(run % 2 ? SettingsSection::general : SettingsSection::devices);
      controller.window()->update();
      return controller.window();
    }));
  }
  std::printf("settings window, first frame after show(), cold: %.1f ms\n", median(cold));
  std::printf("settings window, first frame after show(), again: %.1f ms\n", median(again));
  std::printf("settings window, frame after a section switch: %.1f ms\n", median(section));
  return 0;
}
