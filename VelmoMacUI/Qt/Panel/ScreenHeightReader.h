#pragma once
// The QML item ScreenHeightReader: tells the usable height of the screen its window is on, once
// it is in a window, whenever the window moves to another screen or that screen's usable area
// changes, and each time the window becomes active (each opening of the panel). Every height is
// read at once and told on the next turn of the loop.

#include <QMetaObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <vector>

class QScreen;
class QQuickWindow;

namespace velmo {

class ScreenHeightReader : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT

 public:
  explicit ScreenHeightReader(QQuickItem* parent = nullptr);
  ~ScreenHeightReader() override;

  // The usable height of the window's screen, else of the primary screen; none without either.
  static std::optional<double> visibleHeight(const QQuickWindow* window);

 signals:
  void measured(double height);

 protected:
  void itemChange(ItemChange change, const ItemChangeData& data) override;

 private:
  void watch(QQuickWindow* window);
  void watchScreen(QScreen* screen);
  void stopWatching();
  void report();

  QPointer<QQuickWindow> window_;
  std::vector<QMetaObject::Connection> observers_;
  QMetaObject::Connection screenObserver_;
};

}  // namespace velmo
