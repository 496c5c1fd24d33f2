// The tray icon's frame sequences and the label's walk through them.

#include "VelmoMacUI/MenuBar/MenuBarAnimation.h"

#include <gtest/gtest.h>

namespace velmo {
namespace {

using Kind = MenuBarGlyph::Kind;
using Frames = std::vector<MenuBarFrame>;

TEST(MenuBarAnimation, FramesByIconAndMotion) {
  // The wave starts at step 1 and ends on step 0, so the first frame already differs from the
  // resting one when a request arrives.
  const Frames wave = {MenuBarFrame::wave(1), MenuBarFrame::wave(2), MenuBarFrame::wave(3), MenuBarFrame::wave(0)};
  // Only a pending icon that may move gets the wave. Reduced motion swaps it for one still frame
  // of the same glyph, and the other icons have a single frame in either case.
  const struct {
    MenuBarIcon icon;
    bool reduceMotion;
    Frames frames;
  } cases[] = {
      {{Kind::pending, 2}, false, wave},
      {{Kind::pending, 2}, true, {MenuBarFrame::still(Kind::pending)}},
      {{Kind::idle, std::nullopt}, false, {MenuBarFrame::still(Kind::idle)}},
      {{Kind::hubDown, std::nullopt}, false, {MenuBarFrame::still(Kind::hubDown)}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MenuBarAnimation::frames(c.icon, c.reduceMotion), c.frames)
        << rawValue(c.icon.glyph) << " reduceMotion " << c.reduceMotion;
  }
  // The comparisons above would prove little if equality ignored the step or the kind of frame, so
  // both are checked.
  EXPECT_NE(MenuBarFrame::wave(1), MenuBarFrame::wave(2));
  EXPECT_NE(MenuBarFrame::still(Kind::idle), MenuBarFrame::wave(0));
}

TEST(MenuBarAnimation, LabelStepsCycleAndRestartOnANewSequence) {
  MenuBarLabelSteps steps;
  EXPECT_EQ(steps.current(), MenuBarFrame::still(Kind::idle));
  steps.tick();
  EXPECT_EQ(steps.current(), MenuBarFrame::still(Kind::idle)) << "a single frame never moves";
  EXPECT_FALSE(steps.animates());

  // show returns true only when it takes up a new sequence.
  EXPECT_TRUE(steps.show(MenuBarAnimation::frames({Kind::pending, 1}, false)));
  EXPECT_TRUE(steps.animates());
  std::vector<int> seen;
  for (int i = 0; i < 6; ++i) {
    // The frame is read before the tick, so the first value is the start of the sequence. Four
    // frames and six reads wrap around once.
    seen.push_back(steps.current().step);
    steps.tick();
  }
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 0, 1, 2}));

  // The same sequence again (a second request) keeps its place; a new one starts over.
  EXPECT_FALSE(steps.show(MenuBarAnimation::frames({Kind::pending, 2}, false)));
  // Six ticks over four frames stop at index 2, which holds wave(3). Had show restarted, this
  // would be wave(1).
  EXPECT_EQ(steps.current(), MenuBarFrame::wave(3));
  EXPECT_TRUE(steps.show(MenuBarAnimation::frames({Kind::idle, std::nullopt}, false)));
  EXPECT_EQ(steps.current(), MenuBarFrame::still(Kind::idle));
  EXPECT_TRUE(steps.show(MenuBarAnimation::frames({Kind::pending, 1}, false)));
  EXPECT_EQ(steps.current(), MenuBarFrame::wave(1));
}

}  // namespace
}  // namespace velmo
