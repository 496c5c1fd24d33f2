/*
 * Judges attached images by count, leading bytes and size, and stops at the first broken rule, so
 * the order of the tests decides which code is reported.
 */
#include "VelmoShared/Conversations/ImageAttachment.h"

#include "VelmoShared/Conversations/ConversationErrorCode.h"

#include <algorithm>
#include <array>

namespace velmo {
namespace {

constexpr std::array<std::uint8_t, 3> jpegMarker{0xFF, 0xD8, 0xFF};
constexpr std::array<std::uint8_t, 8> pngSignature{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// The size test comes first because std::equal reads as many bytes as the prefix has and would run
// past a shorter image.
bool startsWith(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

}  // namespace

std::optional<ImageAttachment::Kind> ImageAttachment::kind(std::span<const std::uint8_t> image) noexcept {
  if (startsWith(image, jpegMarker)) return Kind::jpeg;
  if (startsWith(image, pngSignature)) return Kind::png;
  return std::nullopt;
}

std::string_view ImageAttachment::fileExtension(Kind kind) noexcept { return kind == Kind::jpeg ? "jpg" : "png"; }

std::optional<std::string_view> ImageAttachment::problem(std::span<const std::vector<std::uint8_t>> images) noexcept {
  if (images.size() > maxImages) return ConversationErrorCode::imagesInvalid;
  for (const auto& image : images) {
    // The kind is tested before the size, so an oversized file of unknown kind is images_invalid.
    // An empty image matches no kind and fails here too.
    if (!kind(image)) return ConversationErrorCode::imagesInvalid;
    if (image.size() > maxBytes) return ConversationErrorCode::tooLarge;
  }
  return std::nullopt;
}

}  // namespace velmo
