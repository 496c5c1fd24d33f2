/*
 * Turns the push status into JSON and back for its file in the home folder. Saving goes through
 * the home writer, while loading reads the file directly and passes its text through parsing and
 * the strict field checks.
 */
#include "VelmoCore/LiveActivity/LivePushStatus.h"

#include "VelmoCore/Actors/HomeWriter.h"
#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/Home/PrivateFile.h"

#include <nlohmann/json.hpp>

namespace velmo {
namespace J = VelmoJSON;
using nlohmann::json;

std::filesystem::path LivePushStatus::url(const std::filesystem::path& home) { return home / fileName; }

void LivePushStatus::save(const std::filesystem::path& home, HomeWriter& writer) const {
  writer.write(url(home), J::encode(toJSON()));
}

std::optional<LivePushStatus> LivePushStatus::load(const std::filesystem::path& home) {
  try {
    const auto text = PrivateFile::read(url(home));
    if (!text) return std::nullopt;
    return decode(*text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

json LivePushStatus::toJSON() const {
  json out{{"state", rawValue(state)}, {"phones", phones}};
  // An optional that is not set leaves its key out instead of writing null, so a status with
  // neither holds just "state" and "phones".
  if (lastPushAt) out["lastPushAt"] = J::formatDate(*lastPushAt);
  if (lastError) out["lastError"] = *lastError;
  return out;
}

LivePushStatus LivePushStatus::fromJSON(const json& value) {
  J::requireObject(value, "live push status");
  return LivePushStatus{J::requiredEnum<State>(value, "state"), J::optionalDate(value, "lastPushAt"),
                        J::optionalString(value, "lastError"), J::requiredInt(value, "phones")};
}

std::optional<LivePushStatus> LivePushStatus::decode(std::string_view text) {
  const auto value = J::tryParse(text);
  if (!value) return std::nullopt;
  // Text that parses but lacks "phones", for example, throws here and reads as nothing, like text
  // that is not JSON.
  try {
    return fromJSON(*value);
  } catch (const DecodeError&) {
    return std::nullopt;
  }
}

}  // namespace velmo
