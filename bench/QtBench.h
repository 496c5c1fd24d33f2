#pragma once
// What the benchmarks that draw real views share: one offscreen application with the software
// scene graph, made on first use.

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSize>

#include <benchmark/benchmark.h>

#include <memory>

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

// The component's view in the window, shown and drawn once; nothing, and the run marked as
// failed, when it cannot be made.
inline std::unique_ptr<QObject> showView(QQmlComponent& component, QQuickWindow& window, QSize size,
                                         benchmark::State& state) {
  std::unique_ptr<QObject> made(component.create());
  auto* item = qobject_cast<QQuickItem*>(made.get());
  if (!item) {
    state.SkipWithError(qPrintable(component.errorString()));
    return nullptr;
  }
  item->setParentItem(window.contentItem());
  window.resize(size);
  window.show();
  window.grabWindow();
  return made;
}

}  // namespace velmo
