#pragma once
// The rule book for images that the phone attaches to a message: the accepted kinds, told
// apart by their first bytes, how many images and bytes are allowed, and the problem code that
// a list of images earns when it breaks a rule.

#include "VelmoShared/Coding/RawValue.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace velmo {

struct ImageAttachment {
  enum class Kind { jpeg, png };

  static constexpr std::size_t maxImages = 4;
  static constexpr std::size_t maxBytes = 1'572'864;
  // For the phone's side: how it prepares an image for sending. Nothing here measures pixels.
  static constexpr int maxLongEdge = 2048;
  static constexpr double jpegQuality = 0.8;
  static constexpr std::size_t maxSealedBodyBytes = 9'437'184;

  // JPEG by FF D8 FF, PNG by its 8-byte signature; nothing after them is inspected.
  static std::optional<Kind> kind(std::span<const std::uint8_t> image) noexcept;
  // "jpg" or "png".
  static std::string_view fileExtension(Kind kind) noexcept;
  // "images_invalid" for more than 4 images or one of no known kind, "too_large" for one of more
  // than 1,572,864 bytes; the first image that fails decides. Nothing when all pass.
  static std::optional<std::string_view> problem(std::span<const std::vector<std::uint8_t>> images) noexcept;
};

template <>
struct RawValues<ImageAttachment::Kind> {
  static constexpr std::pair<ImageAttachment::Kind, std::string_view> table[] = {
      {ImageAttachment::Kind::jpeg, "jpeg"},
      {ImageAttachment::Kind::png, "png"},
  };
};

}  // namespace velmo
