#include "VelmoBridge/DassikApp.h"
#include "VelmoBridge/StopSignals.h"

#include <QApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>

int main(int argc, char** argv) {
  // Taken over first, so that a stop never finds the default action.
  velmo::StopSignals stopSignals;
  const velmo::EnvironmentMap environment = velmo::processEnvironment();
  // Before the display: a second app on this home names the first and leaves.
  std::string refused;
  const std::optional<velmo::FileLock> home = [&]() -> std::optional<velmo::FileLock> {
    try {
      return velmo::DassikApp::lockHome(environment);
    } catch (const std::runtime_error& error) {
      refused = error.what();
      return std::nullopt;
    }
  }();
  if (!refused.empty()) {
    std::cerr << "velmo-dassik: " << refused << "\n";
    return 1;
  }
  // The views are flat panels: Qt Quick's software renderer draws them as the tests' PNGs show
  // them, and spares the 90 MB a GL driver such as llvmpipe keeps resident.
  if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  // Widgets for the tray icon alone.
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("velmo-dassik"));
  QApplication::setQuitOnLastWindowClosed(false);
  velmo::DassikApp app(environment);
  stopSignals.whenReceived([] { QCoreApplication::quit(); });
  app.launch();
  const int status = QApplication::exec();
  app.stop();
  return status;
}
