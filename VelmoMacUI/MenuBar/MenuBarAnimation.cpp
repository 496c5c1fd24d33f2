/*
 * Turns an icon into its frame sequence and walks a label through it; `show` refuses an empty
 * sequence, so the modulo in `current` has a length to divide by.
 */
#include "VelmoMacUI/MenuBar/MenuBarAnimation.h"

namespace velmo {

std::vector<MenuBarFrame> MenuBarAnimation::frames(const MenuBarIcon& icon, bool reduceMotion) {
  if (icon.glyph == MenuBarGlyph::Kind::pending && !reduceMotion) {
    // Step 0 closes the round without arcs, so the wave clears before step 1 returns.
    return {MenuBarFrame::wave(1), MenuBarFrame::wave(2), MenuBarFrame::wave(3), MenuBarFrame::wave(0)};
  }
  return {MenuBarFrame::still(icon.glyph)};
}

bool MenuBarLabelSteps::show(std::vector<MenuBarFrame> frames) {
  if (frames.empty() || frames == frames_) return false;
  frames_ = std::move(frames);
  step_ = 0;
  return true;
}

void MenuBarLabelSteps::tick() {
  if (frames_.size() > 1) step_ = (step_ + 1) % frames_.size();
}

MenuBarFrame MenuBarLabelSteps::current() const { return frames_[step_ % frames_.size()]; }

}  // namespace velmo
