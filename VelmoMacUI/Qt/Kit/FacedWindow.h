#pragma once
// The app's windows made from the module's QML over a face, and what their holders share.

#include <QString>

class QObject;
class QQmlEngine;
class QQuickWindow;

namespace velmo::FacedWindow {

// The window of the module's QML type `type` with its `face` property set; null, with the
// reason on standard error naming `what`, when it cannot be made.
QQuickWindow* make(QQmlEngine& engine, const QString& type, QObject* face, const char* what);
// Puts the window in the middle of its screen's free area.
void centre(QQuickWindow& window);

}  // namespace velmo::FacedWindow
