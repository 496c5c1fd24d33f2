// The panel's height rules: the screen's room, the middle's share of it, and the three-part
// stack that asks header and footer before the middle.

#include "VelmoMacUI/MenuBar/MenuLayout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace velmo {
namespace {

using ::testing::ElementsAre;

TEST(MenuLayout, PanelHeightKeepsTheMarginButNotBelowTheMinimum) {
  struct Case {
    double visible;
    double expected;
  };
  const Case cases[] = {{300, 320}, {344, 320}, {345, 321}, {1000, 976}, {0, 320},
                        {std::numeric_limits<double>::quiet_NaN(), 320}};
  for (const Case& c : cases) {
    EXPECT_EQ(MenuLayout::maxPanelHeight(c.visible, MenuLayout::screenMargin), c.expected) << c.visible;
  }
}

TEST(MenuLayout, MiddleTakesWhatIsLeftAtLeastTheMinimumAndNoMoreThanItsContent) {
  struct Case {
    double content, header, footer, maxPanel;
    double middle;
  };
  const Case cases[] = {
      {2000, 60, 50, 976, 866},
      {90, 60, 50, 976, 90},
      // Header and footer leave 70: the middle still gets 120 and the panel grows past 320.
      {500, 150, 100, 320, 120},
      {100, 150, 100, 320, 100},
      {0, 60, 50, 976, 0},
      {-5, 60, 50, 976, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MenuLayout::middleHeight(c.content, c.header, c.footer, c.maxPanel), c.middle) << c.content;
  }
}

TEST(MenuLayout, AScreenHeightReplacesTheStoredOneOnlyWhenMoreThanHalfAPointOff) {
  EXPECT_FALSE(MenuLayout::replacesScreenHeight(800, 800.4));
  EXPECT_FALSE(MenuLayout::replacesScreenHeight(800, 799.5));
  EXPECT_TRUE(MenuLayout::replacesScreenHeight(800, 800.6));
  EXPECT_TRUE(MenuLayout::replacesScreenHeight(800, 799.4));
}

// The panel hangs 4 below its anchor, centred on it, and is moved inside the usable area:
// a panel that grew past the bottom moves up, one taller than the area keeps its top inside.
TEST(MenuLayout, PanelHangsFromItsAnchorInsideTheUsableArea) {
  using Frame = MenuLayout::Frame;
  struct Case {
    const char* what;
    int anchorX, anchorY, height;
    Frame area;
    Frame frame;
  };
  const Frame screen{0, 0, 1280, 800};
  const Case cases[] = {
      {"under a label at the top right", 1174, 30, 328, screen, {920, 34, 360, 328}},
      {"under an icon in the middle", 640, 24, 328, screen, {460, 28, 360, 328}},
      {"by the left edge", 50, 24, 328, screen, {0, 28, 360, 328}},
      {"grown past the bottom", 1174, 30, 790, screen, {920, 10, 360, 790}},
      {"taller than the area", 1174, 30, 900, screen, {920, 0, 360, 900}},
      {"from a tray at the bottom", 1174, 800, 328, screen, {920, 472, 360, 328}},
      {"on a second screen under a top bar", 3100, 40, 500, {1280, 28, 1920, 1052}, {2840, 44, 360, 500}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MenuLayout::panelFrame(c.anchorX, c.anchorY, 360, c.height, c.area), c.frame) << c.what;
  }
}

// Children that note who was asked, with which width, and answer a fixed height.
struct Recorder {
  std::vector<std::string> asked;
  std::vector<std::optional<double>> widths;
  PanelStack::Child child(std::string name, double height) {
    return [this, name, height](std::optional<double> width) {
      asked.push_back(name);
      widths.push_back(width);
      return height;
    };
  }
};

TEST(PanelStack, MeasuresHeaderFooterThenMiddleAndSizesTheMiddle) {
  struct Case {
    double header, content, footer, maxHeight;
    PanelStack::Heights heights;
  };
  const Case cases[] = {
      {60, 2000, 50, 976, {60, 866, 50}},
      {60, 90, 50, 976, {60, 90, 50}},
      {150, 500, 100, 320, {150, 120, 100}},
  };
  for (const Case& c : cases) {
    Recorder recorder;
    const PanelStack::Child children[] = {recorder.child("header", c.header), recorder.child("middle", c.content),
                                          recorder.child("footer", c.footer)};
    const PanelStack stack{c.maxHeight};
    EXPECT_EQ(stack.heights(360.0, children), c.heights);
    EXPECT_THAT(recorder.asked, ElementsAre("header", "footer", "middle"));
    EXPECT_THAT(recorder.widths, ElementsAre(360.0, 360.0, 360.0));
    EXPECT_EQ(stack.sizeThatFits(300.0, children), (PanelStack::Size{300, c.heights.total()}));
    EXPECT_EQ(stack.sizeThatFits(std::nullopt, children).width, 360);
  }
}

TEST(PanelStack, AnyOtherNumberOfChildrenIsAskedNothingAndGetsZeros) {
  for (const int count : {0, 2, 4}) {
    Recorder recorder;
    std::vector<PanelStack::Child> children;
    for (int i = 0; i < count; ++i) children.push_back(recorder.child(std::to_string(i), 100));
    const PanelStack stack{976};
    EXPECT_EQ(stack.heights(360.0, children), PanelStack::Heights{}) << count;
    EXPECT_EQ(stack.sizeThatFits(std::nullopt, children), (PanelStack::Size{360, 0})) << count;
    EXPECT_TRUE(recorder.asked.empty()) << count;
  }
}

}  // namespace
}  // namespace velmo
