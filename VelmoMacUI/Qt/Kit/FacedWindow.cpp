/*
 * Builds a window from a one-line QML source around a face object, and centres a window on its
 * screen.
 */
#include "VelmoMacUI/Qt/Kit/FacedWindow.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>

#include <cstdio>

namespace velmo::FacedWindow {

QQuickWindow* make(QQmlEngine& engine, const QString& type, QObject* face, const char* what) {
  QQmlComponent component(&engine);
  component.setData(QStringLiteral("import Velmo.UI\n%1 {}").arg(type).toUtf8(), QUrl());
  // The face is set during creation, so the window's first bindings already see it.
  QObject* made = component.createWithInitialProperties({{"face", QVariant::fromValue(face)}});
  auto* window = qobject_cast<QQuickWindow*>(made);
  if (!window) {
    std::fprintf(stderr, "the %s window cannot be made: %s\n", what, qPrintable(component.errorString()));
    // An object that is not a window is destroyed here; after a failed creation the pointer is
    // null and delete does nothing.
    delete made;
  }
  return window;
}

void centre(QQuickWindow& window) {
  if (const QScreen* screen = window.screen()) {
    const QRect area = screen->availableGeometry();
    // An area 1440 wide from x 0 has its centre at 719, so a window 400 wide starts at 519.
    window.setPosition(area.center() - QPoint(window.width() / 2, window.height() / 2));
  }
}

}  // namespace velmo::FacedWindow
