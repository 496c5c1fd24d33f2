#pragma once
// The QML item PanelStack: the menu panel's header, middle and footer stacked without spacing,
// each as wide as the stack, the middle as tall as its content allows under maxHeight (the
// rules of MenuLayout). Without a width of its own the stack is the panel's 360 points wide.
//
// It lays itself out as soon as a child, its width or maxHeight changes, not at the window's
// next polish: the panel's window takes its height from the stack's implicit height, and Qt
// Quick polishes no window that is hidden or has no height yet.

#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace velmo {

class PanelStackItem : public QQuickItem {
  Q_OBJECT
  QML_NAMED_ELEMENT(PanelStack)

  Q_PROPERTY(double maxHeight READ maxHeight WRITE setMaxHeight NOTIFY maxHeightChanged)

 public:
  explicit PanelStackItem(QQuickItem* parent = nullptr);

  double maxHeight() const { return maxHeight_; }
  void setMaxHeight(double value);

 signals:
  void maxHeightChanged();

 protected:
  void itemChange(ItemChange change, const ItemChangeData& data) override;
  void geometryChange(const QRectF& now, const QRectF& before) override;

 private:
  void layOut();
  void place();

  double maxHeight_ = 0;
  bool layingOut_ = false;
  bool again_ = false;
};

}  // namespace velmo
