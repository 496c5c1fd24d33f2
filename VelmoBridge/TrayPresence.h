#pragma once
// The app's one presence on the desktop: a tray icon where a tray host runs, else a small label
// window at the top right; either shows the glyph's frames and, while requests wait, their count.

#include "Platform/Desktop/AppearanceSettings.h"
#include "VelmoMacUI/MenuBar/MenuBarAnimation.h"
#include "VelmoMacUI/Qt/Kit/MenuBarGlyph.h"

#include <QImage>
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

  // The icon to show, as the desktop's look asks: without motion the pending dot shows in place
  // of the wave; the tray icon's ink follows the desktop's light or dark preference, inside an
  // edge that makes it read on a tray of either tone.
  void show(const MenuBarIcon& icon, const AppearanceSettings::Values& look);
  bool inTray() const { return tray_ != nullptr; }
  // Where a panel opened from it should hang: below the icon, or at the pointer.
  QPoint anchor() const;
  // The label window, when there is no tray; for tests.
  QQuickWindow* labelWindow() const { return label_; }
  MenuBarFrame frame() const { return steps_.current(); }
  // The tray icon's image as it is now; for tests.
  QImage trayImage() const;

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
  MenuBarGlyphs::TrayTone tone_ = MenuBarGlyphs::TrayTone::unknown;
};

}  // namespace velmo
