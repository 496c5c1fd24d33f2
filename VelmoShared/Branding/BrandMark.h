#pragma once
// The system's own mark, an orange tile with a dark handset that shows a tick, drawn as vector
// art at any size with Cairo, so that this library needs no GUI toolkit.

#include <cstdint>
#include <optional>
#include <vector>

typedef struct _cairo cairo_t;

namespace velmo {

class BrandMark {
 public:
  // The largest PNG side that `png` makes, in pixels.
  static constexpr int maxPixels = 8192;

  explicit BrandMark(double size) noexcept : size_(size) {}

  double size() const noexcept { return size_; }

  // Draws the mark into the size-by-size square at the origin of the context's user space,
  // leaving the context's state as it was.
  void draw(cairo_t* context) const;
  // The mark on a transparent square of size x scale pixels (rounded up), as an 8-bit RGBA
  // PNG; nothing when that side is not 1 to maxPixels or Cairo fails.
  std::optional<std::vector<std::uint8_t>> png(double scale = 1) const;

 private:
  double size_;
};

}  // namespace velmo
