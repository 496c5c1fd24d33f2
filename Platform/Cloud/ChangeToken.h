#pragma once
// A position in one zone's change feed. Callers keep it as opaque bytes and hand it back; a
// token names the zone's generation, so a token from before the zone was deleted and made
// again is recognised as expired rather than silently read against the new zone.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velmo {

class ChangeToken {
 public:
  ChangeToken(std::uint64_t generation, std::uint64_t change) noexcept : generation_(generation), change_(change) {}

  // The archived form.
  std::vector<std::uint8_t> bytes() const;
  // Nothing for bytes that are not an archived token.
  static std::optional<ChangeToken> fromBytes(std::span<const std::uint8_t> bytes);

  std::uint64_t generation() const noexcept { return generation_; }
  // The last change of the zone that the holder has seen.
  std::uint64_t change() const noexcept { return change_; }

  bool operator==(const ChangeToken&) const = default;

 private:
  std::uint64_t generation_;
  std::uint64_t change_;
};

}  // namespace velmo
