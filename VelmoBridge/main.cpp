#include "VelmoBridge/DassikApp.h"
#include "VelmoBridge/StopSignals.h"

#include <QApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>

int main(int argc, char** argv) {
  // Taken over first, so that a stop never finds the default action.
  velmo::StopSignals stopSignals;
  // The views are flat panels: Qt Quick's software renderer draws them as the tests' PNGs show
  // them, and spares the 90 MB a GL driver such as llvmpipe keeps resident.
  if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  // Widgets for the tray icon alone.
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("velmo-dassik"));
  QApplication::setQuitOnLastWindowClosed(false);
  velmo::DassikApp app(velmo::processEnvironment());
  stopSignals.whenReceived([] { QCoreApplication::quit(); });
  app.launch();
  const int status = QApplication::exec();
  app.stop();
  return status;
}
