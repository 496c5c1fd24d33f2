#pragma once
// The phone side's sound and feedback choices, and the sound file of a notification.

#include "VelmoShared/Notifications/NotificationTarget.h"
#include "VelmoShared/Coding/RawValue.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmo {

enum class RadioSound { request, allow, deny, done };

template <>
struct RawValues<RadioSound> {
  static constexpr std::pair<RadioSound, std::string_view> table[] = {
      {RadioSound::request, "request"},
      {RadioSound::allow, "allow"},
      {RadioSound::deny, "deny"},
      {RadioSound::done, "done"},
  };
};

// The sound's resource name: its raw value.
std::string_view resourceName(RadioSound sound) noexcept;
// The resource name followed by ".caf".
std::string fileName(RadioSound sound);

struct FeedbackSettings {
  bool sounds = true;
  bool haptics = true;

  // The decoded record; both switches on when there is no data or it cannot be decoded. A
  // missing key means on.
  static FeedbackSettings decode(const std::optional<std::string>& data);
  // Compact JSON with sorted keys.
  std::string encoded() const;

  bool operator==(const FeedbackSettings&) const = default;
};

namespace NotificationSound {

// "request.caf" for a permission, question or test notification while sounds are on;
// otherwise no sound.
std::optional<std::string> fileName(std::optional<NotificationTarget::Kind> kind, const FeedbackSettings& settings);

}  // namespace NotificationSound
}  // namespace velmo
