#pragma once
// The menu panel's height rules. The panel never grows past the screen it opens on, its header
// and footer stay whole, and the scrolling middle gets the room that is left, yet never less
// than a readable minimum. All sizes are in points.

#include <functional>
#include <optional>
#include <span>

namespace velmo {

namespace MenuLayout {

inline constexpr double panelWidth = 360;
// Kept free between the panel and the edge of the screen's usable area.
inline constexpr double screenMargin = 24;
inline constexpr double minimumPanelHeight = 320;
inline constexpr double minimumMiddleHeight = 120;

// The tallest the panel may be on a screen of that usable height: the height less the margin,
// but never under minimumPanelHeight (a difference that is not a number gives the minimum too).
double maxPanelHeight(double visibleHeight, double margin);

// The middle's height: the room header and footer leave under maxPanel, at least
// minimumMiddleHeight, never more than the content needs and never negative. Header and footer
// that leave less than the minimum make the panel grow past maxPanel.
double middleHeight(double content, double header, double footer, double maxPanel);

// Whether a measured screen height replaces the stored one: only when it is more than half a
// point off, so each opening's measurement does not lay the panel out again.
bool replacesScreenHeight(double stored, double measured);

// A window's frame on the desktop, in pixels: its top left, then its size.
struct Frame {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Frame&) const = default;
};

// Kept between the tray icon (or the label window) and the panel that hangs from it.
inline constexpr int anchorGap = 4;

// Where a panel of that size goes: centred under the anchor, anchorGap below it, then moved
// inside the usable area. One taller than the area keeps its top, and so its header, inside.
Frame panelFrame(int anchorX, int anchorY, int width, int height, const Frame& area);

}  // namespace MenuLayout

// The panel's three stacked parts, header, middle and footer, without spacing between them.
struct PanelStack {
  // One child as the stack asks it: its height when offered that width (none: its own width).
  using Child = std::function<double(std::optional<double> width)>;

  struct Heights {
    double header = 0;
    double middle = 0;
    double footer = 0;
    double total() const { return header + middle + footer; }
    bool operator==(const Heights&) const = default;
  };

  struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
  };

  double maxHeight = 0;

  // Asks header, footer and then the middle for their heights at that width, and sizes the
  // middle by MenuLayout::middleHeight. Anything but exactly three children asks none of them
  // and gives zeros.
  Heights heights(std::optional<double> width, std::span<const Child> children) const;
  // The stack's own size: the offered width, or the panel's width when none is offered.
  Size sizeThatFits(std::optional<double> width, std::span<const Child> children) const;
};

}  // namespace velmo
