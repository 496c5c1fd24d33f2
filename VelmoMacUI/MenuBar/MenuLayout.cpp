#include "VelmoMacUI/MenuBar/MenuLayout.h"

#include <algorithm>
#include <cmath>

namespace velmo {

double MenuLayout::maxPanelHeight(double visibleHeight, double margin) {
  const double room = visibleHeight - margin;
  return room > minimumPanelHeight ? room : minimumPanelHeight;
}

double MenuLayout::middleHeight(double content, double header, double footer, double maxPanel) {
  const double room = maxPanel - header - footer;
  const double offered = room > minimumMiddleHeight ? room : minimumMiddleHeight;
  const double height = std::min(offered, content);
  return height < 0 ? 0 : height;
}

bool MenuLayout::replacesScreenHeight(double stored, double measured) { return std::abs(measured - stored) > 0.5; }

MenuLayout::Frame MenuLayout::panelFrame(int anchorX, int anchorY, int width, int height, const Frame& area) {
  // The far edge first, then the near one: a panel wider or taller than the area lines up with
  // its left or top edge.
  const int x = std::max(area.x, std::min(anchorX - width / 2, area.x + area.width - width));
  const int y = std::max(area.y, std::min(anchorY + anchorGap, area.y + area.height - height));
  return {x, y, width, height};
}

PanelStack::Heights PanelStack::heights(std::optional<double> width, std::span<const Child> children) const {
  if (children.size() != 3) return {};
  // Header and footer first: the middle's room is what they leave.
  const double header = children[0](width);
  const double footer = children[2](width);
  const double content = children[1](width);
  return {header, MenuLayout::middleHeight(content, header, footer, maxHeight), footer};
}

PanelStack::Size PanelStack::sizeThatFits(std::optional<double> width, std::span<const Child> children) const {
  return {width.value_or(MenuLayout::panelWidth), heights(width, children).total()};
}

}  // namespace velmo
