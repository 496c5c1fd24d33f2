#pragma once
// The tray icon's frames: a still frame of a glyph kind, or a step of the signal wave that
// stands for waiting requests, and the label's walk through them every 0.42 s.

#include "VelmoMacUI/MenuBar/MenuBarIcon.h"

#include <chrono>
#include <cstddef>
#include <vector>

namespace velmo {

struct MenuBarFrame {
  enum class Type { still, wave };
  Type type = Type::still;
  // For a still frame.
  MenuBarGlyph::Kind kind = MenuBarGlyph::Kind::idle;
  // For a wave frame: steps 1 to 3 draw arcs, any other none.
  int step = 0;

  static MenuBarFrame still(MenuBarGlyph::Kind kind) { return {Type::still, kind, 0}; }
  static MenuBarFrame wave(int step) { return {Type::wave, MenuBarGlyph::Kind::idle, step}; }

  bool operator==(const MenuBarFrame&) const = default;
};

namespace MenuBarAnimation {

inline constexpr std::chrono::milliseconds interval{420};

// One arc of the wave: its radius and half its angle, in degrees.
struct WaveArc {
  double radius;
  double halfAngle;
};
inline constexpr WaveArc waveArcs[] = {{2.75, 55}, {5.5, 45}, {8.25, 35}};

// A pending icon with motion allowed walks the wave; every other icon is its still glyph.
std::vector<MenuBarFrame> frames(const MenuBarIcon& icon, bool reduceMotion);

}  // namespace MenuBarAnimation

// Which frame the label shows: the step restarts at 0 whenever the sequence changes, and is
// taken modulo its length, so it never picks a frame the sequence does not have.
class MenuBarLabelSteps {
 public:
  // True when the sequence changed (and the step went back to 0).
  bool show(std::vector<MenuBarFrame> frames);
  // One interval on; only a sequence of two or more frames moves.
  void tick();
  bool animates() const { return frames_.size() > 1; }
  MenuBarFrame current() const;

 private:
  std::vector<MenuBarFrame> frames_{MenuBarFrame::still(MenuBarGlyph::Kind::idle)};
  std::size_t step_ = 0;
};

}  // namespace velmo
