#pragma once
// The QR code of a pairing link, for the phone to scan: error correction level M, a quiet
// zone of four modules, scaled by a whole factor with sharp modules to at least the asked
// side, black on white.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace velmo::PairingQR {

struct Image {
  int modules = 0;  // side in modules, quiet zone included
  int scale = 0;    // pixels per module: the minimum side over `modules`, rounded up
  int side = 0;     // modules * scale
  std::vector<std::uint8_t> rgba;  // side * side pixels, rows top to bottom, 8 bits per channel

  bool operator==(const Image&) const = default;
};

// nullopt when the text does not fit in a QR code, the minimum side is outside 1...8192, or the
// QR encoder library cannot be loaded.
std::optional<Image> image(std::string_view text, int minimumSide);
// The image as PNG (RGBA, 8 bits per channel, sRGB); nullopt as for `image`.
std::optional<std::vector<std::uint8_t>> png(std::string_view text, int minimumSide);

}  // namespace velmo::PairingQR
