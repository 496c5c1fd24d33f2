#include "VelmoMacUI/Qt/Panel/PanelStack.h"

#include "VelmoMacUI/MenuBar/MenuLayout.h"

#include <vector>

namespace velmo {
namespace {

// Offering a child its width may change its height, which asks for another round; a few
// rounds settle any child whose height follows its width.
constexpr int layoutRounds = 4;

}  // namespace

PanelStackItem::PanelStackItem(QQuickItem* parent) : QQuickItem(parent) {
  setImplicitWidth(MenuLayout::panelWidth);
}

void PanelStackItem::setMaxHeight(double value) {
  if (value == maxHeight_) return;
  maxHeight_ = value;
  emit maxHeightChanged();
  layOut();
}

void PanelStackItem::itemChange(ItemChange change, const ItemChangeData& data) {
  QQuickItem::itemChange(change, data);
  if (change == ItemChildAddedChange) {
    // A child that grows or shrinks (a request arrives, a text wraps) lays the stack out again.
    connect(data.item, &QQuickItem::implicitHeightChanged, this, &PanelStackItem::layOut, Qt::UniqueConnection);
    connect(data.item, &QQuickItem::visibleChanged, this, &PanelStackItem::layOut, Qt::UniqueConnection);
    layOut();
  } else if (change == ItemChildRemovedChange) {
    disconnect(data.item, nullptr, this, nullptr);
    layOut();
  }
}

void PanelStackItem::geometryChange(const QRectF& now, const QRectF& before) {
  QQuickItem::geometryChange(now, before);
  if (now.width() != before.width()) layOut();
}

void PanelStackItem::layOut() {
  // A change caused by the layout itself takes one more round, after this one.
  if (layingOut_) {
    again_ = true;
    return;
  }
  layingOut_ = true;
  for (int round = 0; round < layoutRounds; ++round) {
    again_ = false;
    place();
    if (!again_) break;
  }
  layingOut_ = false;
}

void PanelStackItem::place() {
  const QList<QQuickItem*> items = childItems();
  const double width = this->width() > 0 ? this->width() : MenuLayout::panelWidth;
  std::vector<PanelStack::Child> children;
  for (QQuickItem* item : items) {
    children.push_back([item](std::optional<double> offered) {
      if (offered) item->setWidth(*offered);
      return item->implicitHeight();
    });
  }
  const PanelStack stack{maxHeight_};
  const PanelStack::Heights heights = stack.heights(width, children);
  const double placed[] = {heights.header, heights.middle, heights.footer};
  double y = 0;
  for (qsizetype i = 0; i < items.size() && i < 3; ++i) {
    items[i]->setPosition({0, y});
    items[i]->setSize({width, placed[i]});
    y += placed[i];
  }
  setImplicitSize(MenuLayout::panelWidth, heights.total());
}

}  // namespace velmo
