/*
 * Follows the window an item sits in, and that window's screen, and emits the usable height. A
 * scene change leads to watch(), which replaces the old connections with new ones; from then on
 * the window's and the screen's signals lead to report(), which reads the height and emits it
 * later.
 */
#include "VelmoMacUI/Qt/Panel/ScreenHeightReader.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>

namespace velmo {

ScreenHeightReader::ScreenHeightReader(QQuickItem* parent) : QQuickItem(parent) {}

ScreenHeightReader::~ScreenHeightReader() { stopWatching(); }

std::optional<double> ScreenHeightReader::visibleHeight(const QQuickWindow* window) {
  const QScreen* screen = window && window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  if (!screen) return std::nullopt;
  return screen->availableGeometry().height();
}

void ScreenHeightReader::itemChange(ItemChange change, const ItemChangeData& data) {
  QQuickItem::itemChange(change, data);
  if (change == ItemSceneChange) watch(data.window);
}

void ScreenHeightReader::stopWatching() {
  for (const auto& observer : observers_) disconnect(observer);
  observers_.clear();
  disconnect(screenObserver_);
}

void ScreenHeightReader::watch(QQuickWindow* window) {
  // Done first, also when the item leaves its window, so that a window it has left can no longer
  // cause a report.
  stopWatching();
  window_ = window;
  // Out of its window, it watches nothing.
  if (!window) return;
  observers_.push_back(connect(window, &QWindow::screenChanged, this, [this](QScreen* screen) {
    watchScreen(screen);
    report();
  }));
  observers_.push_back(connect(window, &QWindow::activeChanged, this, [this] {
    // The signal also comes when the window stops being active; only becoming active is reported.
    if (window_ && window_->isActive()) report();
  }));
  watchScreen(window->screen());
  report();
}

void ScreenHeightReader::watchScreen(QScreen* screen) {
  // Kept apart from observers_ because a move to another screen replaces this connection alone,
  // while those on the window stay.
  disconnect(screenObserver_);
  if (screen) screenObserver_ = connect(screen, &QScreen::availableGeometryChanged, this, &ScreenHeightReader::report);
}

void ScreenHeightReader::report() {
  const auto height = visibleHeight(window_);
  // With no screen at all nothing is emitted, so listeners keep the last height they were told.
  if (!height) return;
  // Told one turn later, never inside the change that caused it; a reader gone by then says nothing.
  QTimer::singleShot(0, this, [this, value = *height] { emit measured(value); });
}

}  // namespace velmo
