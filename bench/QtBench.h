#pragma once
// What the benchmarks that draw real views share: one offscreen application with the software
// scene graph, made on first use.

#include <QGuiApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace velmo {

inline QGuiApplication& benchApplication() {
  static int argc = 1;
  static char name[] = "velmo-bench";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    return new QGuiApplication(argc, argv);
  }();
  return *app;
}

}  // namespace velmo
