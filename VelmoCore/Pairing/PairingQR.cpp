#include "VelmoCore/Pairing/PairingQR.h"

#include <dlfcn.h>
#include <png.h>
#include <qrencode.h>

#include <cstring>
#include <memory>

namespace velmo::PairingQR {
namespace {

// Readers need four light modules around the code.
constexpr int quietZone = 4;
// Larger images are no use on a screen and would only cost memory (256 MiB of pixels here).
constexpr int maximumSide = 8192;

// The QR encoder, loaded when the first code is drawn: only `velmo pair` draws one, and every
// other start of the command-line tool (a hook on each tool call) then loads one library less.
struct Encoder {
  QRcode* (*encodeData)(int size, const unsigned char* data, int version, QRecLevel level) = nullptr;
  void (*free)(QRcode* code) = nullptr;

  static const Encoder& get() {
    static const Encoder encoder = [] {
      Encoder out;
      void* library = ::dlopen(VELMO_QRENCODE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
      if (!library) return out;  // never closed: the process keeps it to its end
      out.encodeData = reinterpret_cast<decltype(out.encodeData)>(::dlsym(library, "QRcode_encodeData"));
      out.free = reinterpret_cast<decltype(out.free)>(::dlsym(library, "QRcode_free"));
      if (!out.encodeData || !out.free) out = Encoder{};
      return out;
    }();
    return encoder;
  }
};

struct FreeCode {
  void operator()(QRcode* code) const noexcept { Encoder::get().free(code); }
};

}  // namespace

std::optional<Image> image(std::string_view text, int minimumSide) {
  if (minimumSide < 1 || minimumSide > maximumSide) return std::nullopt;
  const Encoder& encoder = Encoder::get();
  if (!encoder.encodeData) return std::nullopt;
  // Byte mode keeps the link's bytes exactly as they are.
  const std::unique_ptr<QRcode, FreeCode> code(
      encoder.encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M));
  if (!code || code->width <= 0) return std::nullopt;

  Image out;
  out.modules = code->width + 2 * quietZone;
  out.scale = (minimumSide + out.modules - 1) / out.modules;
  out.side = out.modules * out.scale;
  const auto side = static_cast<std::size_t>(out.side);
  out.rgba.assign(side * side * 4, 0xFF);
  for (int y = 0; y < code->width; ++y) {
    for (int x = 0; x < code->width; ++x) {
      if (!(code->data[y * code->width + x] & 1)) continue;  // bit 0 marks a dark module
      for (int py = 0; py < out.scale; ++py) {
        const auto row = static_cast<std::size_t>((y + quietZone) * out.scale + py);
        auto* pixel = &out.rgba[(row * side + static_cast<std::size_t>((x + quietZone) * out.scale)) * 4];
        for (int px = 0; px < out.scale; ++px, pixel += 4) pixel[0] = pixel[1] = pixel[2] = 0;
      }
    }
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> png(std::string_view text, int minimumSide) {
  const auto picture = image(text, minimumSide);
  if (!picture) return std::nullopt;
  png_image description;
  std::memset(&description, 0, sizeof description);
  description.version = PNG_IMAGE_VERSION;
  description.width = static_cast<png_uint_32>(picture->side);
  description.height = static_cast<png_uint_32>(picture->side);
  description.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&description, nullptr, &size, 0, picture->rgba.data(), 0, nullptr)) return std::nullopt;
  std::vector<std::uint8_t> out(size);
  if (!png_image_write_to_memory(&description, out.data(), &size, 0, picture->rgba.data(), 0, nullptr)) return std::nullopt;
  out.resize(size);
  return out;
}

}  // namespace velmo::PairingQR
