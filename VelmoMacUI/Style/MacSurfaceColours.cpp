/*
 * Gives two fixed inks for each appearance, and contrast ratios whose luminance arithmetic is left
 * to AgentStyle.
 */
#include "VelmoMacUI/Style/MacSurfaceColours.h"

#include "VelmoShared/Branding/AgentStyle.h"

namespace velmo::MacSurfaceColours {
namespace {

double luminance(const MacColour& c) noexcept { return AgentStyle::luminance(c.red, c.green, c.blue); }

}  // namespace

MacColour opaqueSecondaryText(bool dark) noexcept {
  return dark ? MacColour{0.72, 0.72, 0.74, 1} : MacColour{0.36, 0.36, 0.38, 1};
}

MacColour warningText(bool dark) noexcept { return dark ? MacColour{1.0, 0.71, 0.28, 1} : MacColour{0.62, 0.29, 0.0, 1}; }

double contrast(const MacColour& foreground, const MacColour& background) noexcept {
  const double a = foreground.alpha;
  // Blends one channel: at alpha 0.5, 0.2 over 0.8 gives 0.2 * 0.5 + 0.8 * 0.5 = 0.5.
  const auto over = [a](double f, double b) { return f * a + b * (1 - a); };
  const MacColour composite{over(foreground.red, background.red), over(foreground.green, background.green),
                            over(foreground.blue, background.blue), 1};
  // Luminance is taken after blending, because the eye meets the blended colour; at alpha 0 both
  // sides are the background.
  return AgentStyle::contrastOfLuminances(luminance(composite), luminance(background));
}

double contrast(std::uint32_t foreground, std::uint32_t background) noexcept {
  return AgentStyle::contrast(foreground, background);
}

}  // namespace velmo::MacSurfaceColours
