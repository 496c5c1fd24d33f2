#include "VelmoBridge/DassikApp.h"
#include "VelmoBridge/StopSignals.h"

#include <QApplication>

int main(int argc, char** argv) {
  // Taken over first, so that a stop never finds the default action.
  velmo::StopSignals stopSignals;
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
