#pragma once
// The app's one presence on the desktop: a tray icon where a tray host runs, else a small label
// window at the top right; either shows the glyph's frames and, while requests wait, their count.

#include "VelmoMacUI/MenuBar/MenuBarAnimation.h"

#include <QObject>
#include <QPoint>
#include <QTimer>

#include <memory>
#include <optional>

class QQmlEngine;
class QQuickWindow;
class QSystemTrayIcon;

namespace velmo {

class TrayPresence : public QObject {
  Q_OBJECT

 public:
  // Decides once, at launch, between the tray and the label window.
  explicit TrayPresence(QQmlEngine& engine, QObject* parent = nullptr);
  ~TrayPresence() override;

  // The icon to show; reduce motion shows the pending dot in place of the wave. A light tray
  // gets the glyph dark, any other white.
  void show(const MenuBarIcon& icon, bool reduceMotion, bool lightTray);
  bool inTray() const { return tray_ != nullptr; }
  // Where a panel opened from it should hang: below the icon, or at the pointer.
  QPoint anchor() const;
  // The label window, when there is no tray; for tests.
  QQuickWindow* labelWindow() const { return label_; }
  MenuBarFrame frame() const { return steps_.current(); }

 signals:
  // A click on the icon or the label.
  void activated();

 private:
  void draw();

  QSystemTrayIcon* tray_ = nullptr;
  QQuickWindow* label_ = nullptr;
  std::unique_ptr<QObject> labelHolder_;
  QTimer animation_;
  MenuBarLabelSteps steps_;
  std::optional<int> count_;
  bool lightTray_ = false;
};

}  // namespace velmo
