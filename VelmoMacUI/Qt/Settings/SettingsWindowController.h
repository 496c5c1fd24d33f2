#pragma once
// The app's one settings window: made on the first show() and kept for the run, hidden when
// closed, so a later show() brings back the same window with its size, split and section.
// Its frame and split are kept in the app's defaults under "VelmoDassikSettings" and come
// back at the next launch. Main thread only.

#include "VelmoMacUI/Settings/SettingsNavigation.h"

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QQmlEngine;
class QQuickItem;
class QTimer;

namespace velmo {

class SettingsNavigationFace;
class UserDefaults;

class SettingsWindowController : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* autosaveName = "VelmoDassikSettings";
  // The window as it first opens, its smallest size, and the sidebar's.
  static constexpr int width = 800, height = 580, minimumWidth = 680, minimumHeight = 460;
  static constexpr int split = 225, sidebarMinimum = 210, sidebarMaximum = 280, contentMinimum = 440;

  // The content pane's view for the navigation, made with the window; none leaves it empty.
  using Content = std::function<QQuickItem*(SettingsNavigationFace& navigation)>;

  // The engine has the kit installed; it and the defaults outlive the controller.
  SettingsWindowController(QQmlEngine& engine, UserDefaults& defaults, Content content = {},
                           QObject* parent = nullptr);
  ~SettingsWindowController() override;

  // Selects the section when one is given, makes the window the first time, and brings it to
  // the front.
  void show(std::optional<SettingsSection> section = std::nullopt);
  // Selects the section when one is given, showing nothing.
  void select(std::optional<SettingsSection> section);

  SettingsNavigation& navigation() noexcept { return navigation_; }
  // Null until the first show().
  QQuickWindow* window() const { return window_; }
  // The sidebar's width now; 0 without a window.
  double sidebarWidth() const;

  // Clears the clipboard, then leaves the text on it as plain text alone.
  static void copyToPasteboard(const QString& text);

 signals:
  // The window was closed (it is kept, hidden).
  void closed();

 private:
  QQuickWindow* makeWindow();
  // The saved frame, when there is one that fits a screen; else the window centred.
  void place(QQuickWindow& window);
  void saveSoon();
  void save();

  QQmlEngine& engine_;
  UserDefaults& defaults_;
  Content content_;
  SettingsNavigation navigation_{SettingsSection::general};
  std::unique_ptr<SettingsNavigationFace> face_;
  QPointer<QQuickWindow> window_;
  QTimer* saveTimer_ = nullptr;
};

}  // namespace velmo
