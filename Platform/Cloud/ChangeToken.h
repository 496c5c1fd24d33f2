#pragma once
// A position in one zone's change feed. Callers keep it as opaque bytes and hand it back; a
// token names the zone's generation, so a token from before the zone was deleted and made
// again is recognised as expired rather than silently read against the new zone. A token of
// the cloud's web services carries the service's own sync token instead, which the service
// alone reads.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

class ChangeToken {
 public:
  ChangeToken(std::uint64_t generation, std::uint64_t change) noexcept : generation_(generation), change_(change) {}
  // The service's sync token: 1 to maxSyncTokenBytes printable ASCII characters, no space.
  static std::optional<ChangeToken> sync(std::string_view syncToken);

  static constexpr std::size_t maxSyncTokenBytes = 4096;

  // The archived form.
  std::vector<std::uint8_t> bytes() const;
  // Nothing for bytes that are not an archived token.
  static std::optional<ChangeToken> fromBytes(std::span<const std::uint8_t> bytes);

  // Both 0 for a sync token, which no zone of the local databases has.
  std::uint64_t generation() const noexcept { return generation_; }
  // The last change of the zone that the holder has seen.
  std::uint64_t change() const noexcept { return change_; }
  // The service's sync token; nothing for a token of the local databases.
  const std::optional<std::string>& syncToken() const noexcept { return syncToken_; }

  bool operator==(const ChangeToken&) const = default;

 private:
  explicit ChangeToken(std::string syncToken) : syncToken_(std::move(syncToken)) {}

  std::uint64_t generation_ = 0;
  std::uint64_t change_ = 0;
  std::optional<std::string> syncToken_;
};

}  // namespace velmo
