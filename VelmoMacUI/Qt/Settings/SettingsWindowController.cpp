/*
 * Builds the settings window from a line of QML, hands it the navigation face, and puts the page
 * made by the content callback into its pane. Moves, resizes and divider drags all restart one
 * timer, whose end writes the frame and split to the defaults; hiding the window or destroying the
 * controller writes them at once. place() reads the same numbers back when the window is made.
 */
#include "VelmoMacUI/Qt/Settings/SettingsWindowController.h"

#include "Platform/Desktop/UserDefaults.h"
#include "VelmoMacUI/Qt/Settings/SettingsNavigationFace.h"
#include "VelmoMacUI/Qt/Setup/Pasteboard.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace velmo {

namespace {

// A resize or a drag of the divider writes the defaults once it has settled.
constexpr int settleMilliseconds = 400;

// Found by object name, so the QML must keep the name "settingsSidebar"; without it the split is
// neither watched nor saved.
QQuickItem* sidebarOf(const QQuickWindow* window) {
  return window ? window->findChild<QQuickItem*>(QStringLiteral("settingsSidebar")) : nullptr;
}

}  // namespace

// navigation_ is declared before face_, so it is there when the face is built over it and is
// destroyed after it.
SettingsWindowController::SettingsWindowController(QQmlEngine& engine, UserDefaults& defaults, Content content,
                                                   QObject* parent)
    : QObject(parent),
      engine_(engine),
      defaults_(defaults),
      content_(std::move(content)),
      face_(std::make_unique<SettingsNavigationFace>(navigation_)) {
  saveTimer_ = new QTimer(this);
  saveTimer_->setSingleShot(true);
  saveTimer_->setInterval(settleMilliseconds);
  connect(saveTimer_, &QTimer::timeout, this, &SettingsWindowController::save);
}

SettingsWindowController::~SettingsWindowController() {
  // Must come before the delete: save() reads the geometry from the live window.
  save();
  // Its hiding on the way out is no close: the window is half gone by then.
  if (window_) window_->disconnect(this);
  // Deleted here, while the navigation face that the window was given still exists; members go
  // only after this body.
  delete window_.data();
}

void SettingsWindowController::select(std::optional<SettingsSection> section) {
  if (section) navigation_.setSection(*section);
}

void SettingsWindowController::show(std::optional<SettingsSection> section) {
  select(section);
  if (!window_) {
    window_ = makeWindow();
    if (!window_) return;
  }
  window_->show();
  window_->raise();
  window_->requestActivate();
}

double SettingsWindowController::sidebarWidth() const {
  const QQuickItem* sidebar = sidebarOf(window_);
  return sidebar ? sidebar->width() : 0;
}

void SettingsWindowController::copyToPasteboard(const QString& text) { Pasteboard().copy(text); }

QQuickWindow* SettingsWindowController::makeWindow() {
  QQmlComponent component(&engine_);
  component.setData("import Velmo.UI\nSettingsWindow {}", QUrl(QStringLiteral("qrc:/velmo/settings-window.qml")));
  // Passed as an initial property, so navigation is set before the window's creation completes.
  QObject* made = component.createWithInitialProperties({{"navigation", QVariant::fromValue(face_.get())}});
  auto* window = qobject_cast<QQuickWindow*>(made);
  if (!window) {
    std::fprintf(stderr, "velmo-dassik: cannot make the settings window: %s\n", qPrintable(component.errorString()));
    // Null when the QML failed to load, which delete accepts; otherwise an object that is not a
    // window.
    delete made;
    return nullptr;
  }
  // Keeps the QML engine's garbage collector from deleting the window; the destructor does that.
  QQmlEngine::setObjectOwnership(window, QQmlEngine::CppOwnership);
  if (content_) {
    if (auto* pane = window->findChild<QQuickItem*>(QStringLiteral("settingsContent"))) {
      if (QQuickItem* view = content_(*face_)) {
        // Two parents for two jobs: the item parent makes the view appear in the pane, the object
        // parent deletes it with the pane.
        view->setParentItem(pane);
        view->setParent(pane);
      }
    }
  }
  // Placed before the signals below are connected, so that restoring the frame does not itself
  // start a save.
  place(*window);
  connect(window, &QWindow::xChanged, this, &SettingsWindowController::saveSoon);
  connect(window, &QWindow::yChanged, this, &SettingsWindowController::saveSoon);
  connect(window, &QWindow::widthChanged, this, &SettingsWindowController::saveSoon);
  connect(window, &QWindow::heightChanged, this, &SettingsWindowController::saveSoon);
  // Hiding does not wait for the timer: the frame is written first, then closed() is told.
  connect(window, &QWindow::visibleChanged, this, [this](bool visible) {
    if (visible) return;
    save();
    emit closed();
  });
  if (QQuickItem* sidebar = sidebarOf(window)) {
    connect(sidebar, &QQuickItem::widthChanged, this, &SettingsWindowController::saveSoon);
  }
  return window;
}

void SettingsWindowController::place(QQuickWindow& window) {
  const auto saved = defaults_.numbers(autosaveName);
  const auto value = [&saved](const char* name) -> std::optional<double> {
    if (!saved) return std::nullopt;
    const auto found = saved->find(name);
    return found == saved->end() ? std::nullopt : std::optional<double>(found->second);
  };
  const auto x = value("x"), y = value("y"), w = value("width"), h = value("height"), divider = value("split");
  // A saved split of 300 comes back as 280, one of 150 as 210.
  if (divider) window.setProperty("split", std::clamp<double>(*divider, sidebarMinimum, sidebarMaximum));

  // All four numbers or none: a partly saved frame falls through to the centred default. A width
  // saved as 500 is raised to 680.
  if (x && y && w && h) {
    const QRect frame(static_cast<int>(*x), static_cast<int>(*y), std::max(static_cast<int>(*w), minimumWidth),
                      std::max(static_cast<int>(*h), minimumHeight));
    const auto screens = QGuiApplication::screens();
    // A frame saved on a screen that is gone would open out of sight.
    if (std::any_of(screens.begin(), screens.end(),
                    [&frame](const QScreen* screen) { return screen->availableGeometry().intersects(frame); })) {
      window.setGeometry(frame);
      return;
    }
  }
  // Centred in the space the screen leaves free: in an area of 1440 by 900 at the origin, x is
  // (1440 - 800) / 2 = 320 and y is (900 - 580) / 2 = 160.
  window.resize(width, height);
  if (const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    window.setPosition(area.x() + (area.width() - width) / 2, area.y() + (area.height() - height) / 2);
  }
}

// Starting a running timer begins its 400 ms anew, so a long drag is saved once, after its last
// change.
void SettingsWindowController::saveSoon() { saveTimer_->start(); }

void SettingsWindowController::save() {
  saveTimer_->stop();
  if (!window_) return;
  const QRect frame = window_->geometry();
  UserDefaults::Numbers numbers{{"x", frame.x()}, {"y", frame.y()}, {"width", frame.width()}, {"height", frame.height()}};
  // A width of 0 means there is no sidebar or it has no size yet; saved, it would come back
  // clamped to 210.
  if (const double divider = sidebarWidth(); divider > 0) numbers.emplace("split", divider);
  // Written only when something differs; with nothing saved yet, the comparison counts as
  // different.
  if (defaults_.numbers(autosaveName) != numbers) defaults_.setNumbers(autosaveName, numbers);
}

}  // namespace velmo
