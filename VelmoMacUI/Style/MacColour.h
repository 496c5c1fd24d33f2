#pragma once
// A colour in sRGB with its opacity, each channel 0 to 1; what the style rules compute with,
// free of any GUI toolkit.

#include <cstdint>

namespace velmo {

struct MacColour {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;

  // A 0xRRGGBB number: red in bits 16-23, green 8-15, blue 0-7.
  static constexpr MacColour rgb(std::uint32_t value, double alpha = 1) noexcept {
    return {static_cast<double>((value >> 16) & 0xFF) / 255.0, static_cast<double>((value >> 8) & 0xFF) / 255.0,
            static_cast<double>(value & 0xFF) / 255.0, alpha};
  }

  constexpr MacColour opacity(double factor) const noexcept { return {red, green, blue, alpha * factor}; }

  bool operator==(const MacColour&) const = default;
};

}  // namespace velmo
