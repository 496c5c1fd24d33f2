/*
 * Checks a phone's push-token report and carries it to and from JSON. Decoding looks only at keys
 * and types, so a report with a malformed token or a count out of range still decodes. The range
 * and format rules sit in isWellFormed, a separate step that the decoder does not run.
 */
#include "VelmoShared/LiveActivity/LiveTokens.h"

#include "VelmoShared/Coding/Hex.h"
#include "VelmoShared/Coding/VelmoJSON.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace velmo {
namespace J = VelmoJSON;
using nlohmann::json;

bool LiveTokens::isValidToken(std::string_view token) noexcept {
  // Two digits make one byte, so an odd length cannot be whole bytes; the limits of 16 and 1024
  // digits are 8 and 512 bytes.
  if (token.size() < 16 || token.size() > 1024 || token.size() % 2 != 0) return false;
  return std::all_of(token.begin(), token.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool LiveTokens::isValidActivityID(std::string_view id) noexcept {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

bool LiveTokens::isWellFormed() const {
  if (activity && !isValidToken(*activity)) return false;
  if (start && !isValidToken(*start)) return false;
  // An id without its activity token fails, but a token without an id passes, and so does a report
  // with neither token.
  if (activityID && (!activity || !isValidActivityID(*activityID))) return false;
  if (macs && (*macs < 1 || *macs > 64)) return false;
  return updatedAt >= 0;
}

std::int64_t LiveTokens::stamp(Date date) noexcept {
  // floor rounds towards the past where duration_cast would round towards zero: 1.5 ms before 1970
  // gives -2, not -1.
  return std::chrono::floor<std::chrono::milliseconds>(date.time_since_epoch()).count();
}

std::string LiveTokens::hex(std::span<const std::uint8_t> bytes) { return Hex::lower(bytes); }

json LiveTokens::toJSON() const {
  // Starting from an object, absent fields leave out their key instead of writing null.
  json out = json::object();
  if (activity) out["activity"] = *activity;
  if (activityID) out["activityID"] = *activityID;
  if (start) out["start"] = *start;
  out["updatedAt"] = updatedAt;
  if (macs) out["macs"] = *macs;
  if (details) out["details"] = *details;
  return out;
}

LiveTokens LiveTokens::fromJSON(const json& value) {
  J::requireObject(value, "liveTokens");
  return LiveTokens{J::optionalString(value, "activity"), J::optionalString(value, "activityID"),
                    J::optionalString(value, "start"),    J::requiredInt(value, "updatedAt"),
                    J::optionalInt(value, "macs"),        J::optionalBool(value, "details")};
}

json LiveTokensUpload::toJSON() const { return json{{"keyID", keyID}, {"tokens", tokens.toJSON()}}; }

LiveTokensUpload LiveTokensUpload::fromJSON(const json& value) {
  J::requireObject(value, "live tokens upload");
  const json* tokens = J::member(value, "tokens");
  // Must come before the dereference below, as the pointer is null for an absent key.
  if (!tokens) throw DecodeError("\"tokens\": missing");
  return LiveTokensUpload{J::requiredString(value, "keyID"), LiveTokens::fromJSON(*tokens)};
}

}  // namespace velmo
