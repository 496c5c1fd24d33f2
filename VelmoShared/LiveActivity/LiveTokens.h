#pragma once
// The phone's report of its live-activity push tokens for one pairing key.

#include <nlohmann/json_fwd.hpp>

#include "VelmoShared/Coding/VelmoJSON.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmo {

struct LiveTokens {
  std::optional<std::string> activity{};    // push token of the running activity, lower-case hex
  std::optional<std::string> activityID{};  // the phone's id of that activity
  std::optional<std::string> start{};       // push-to-start token, lower-case hex
  std::int64_t updatedAt = 0;             // milliseconds since 1970
  std::optional<std::int64_t> macs{};       // Macs the activity shows, 1 to 64
  std::optional<bool> details{};            // the phone wants the detailed state

  // Tokens are valid, the activity id comes with its token, macs and stamp are in range.
  bool isWellFormed() const;
  // 16 to 1024 bytes of lower-case hex, an even number of them.
  static bool isValidToken(std::string_view token) noexcept;
  // 1 to 64 bytes of ASCII letters, digits and "-".
  static bool isValidActivityID(std::string_view id) noexcept;
  // Neither an activity token nor a start token.
  bool isEmpty() const noexcept { return !activity && !start; }
  // Whole milliseconds since 1970, rounded down (before 1970 too).
  static std::int64_t stamp(Date date) noexcept;
  // Two lower-case hex digits per byte: the form of a push token.
  static std::string hex(std::span<const std::uint8_t> bytes);

  nlohmann::json toJSON() const;
  // Strict: "updatedAt" is a required integer; the others may be missing or null, but a value
  // of the wrong type fails the report.
  static LiveTokens fromJSON(const nlohmann::json& value);

  bool operator==(const LiveTokens&) const = default;
};

// A phone's tokens as the cloud bridge hands them to the hub, under the key id of the pairing
// they belong to.
struct LiveTokensUpload {
  std::string keyID;
  LiveTokens tokens;

  nlohmann::json toJSON() const;
  // Both keys required; the tokens read strictly.
  static LiveTokensUpload fromJSON(const nlohmann::json& value);

  bool operator==(const LiveTokensUpload&) const = default;
};

}  // namespace velmo
