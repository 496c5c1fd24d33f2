/*
 * Converts the two feedback switches to and from a small JSON record and picks the sound file for
 * a notification.
 */
#include "VelmoShared/Notifications/FeedbackSettings.h"

#include "VelmoShared/Coding/VelmoJSON.h"

#include <nlohmann/json.hpp>

namespace velmo {

std::string_view resourceName(RadioSound sound) noexcept { return rawValue(sound); }

std::string fileName(RadioSound sound) { return std::string(resourceName(sound)) + ".caf"; }

FeedbackSettings FeedbackSettings::decode(const std::optional<std::string>& data) {
  if (!data) return {};
  const auto value = VelmoJSON::tryParse(*data);
  if (!value || !value->is_object()) return {};
  try {
    // The two values stand or fall together: a DecodeError from either key drops both, so sounds
    // set to false beside an undecodable haptics value comes back as both on.
    return FeedbackSettings{VelmoJSON::optionalBool(*value, "sounds").value_or(true),
                            VelmoJSON::optionalBool(*value, "haptics").value_or(true)};
  } catch (const DecodeError&) {
    return {};
  }
}

std::string FeedbackSettings::encoded() const {
  return VelmoJSON::encode({{"sounds", sounds}, {"haptics", haptics}});
}

namespace NotificationSound {

std::optional<std::string> fileName(std::optional<NotificationTarget::Kind> kind, const FeedbackSettings& settings) {
  // The test for an empty kind must come before *kind is read.
  if (!settings.sounds || !kind || *kind == NotificationTarget::Kind::message) return std::nullopt;
  return velmo::fileName(RadioSound::request);
}

}  // namespace NotificationSound
}  // namespace velmo
