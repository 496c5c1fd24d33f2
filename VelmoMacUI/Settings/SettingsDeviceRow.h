#pragma once
// What the iPhone & iPad row of one paired device shows: its symbol, its pairing date and the
// status line of its last test notification, read from the main model for the time the row is
// drawn for. Test is enabled exactly when MacModel::canSendTest says so.

#include "VelmoMacUI/Model/PhoneTestState.h"

#include <optional>
#include <string>
#include <string_view>

namespace velmo::SettingsDeviceRow {

// "ipad" when the name contains iPad, whatever its case and accents; "iphone" otherwise.
std::string symbol(std::string_view deviceName);
// The pairing's date without its time, abbreviated, in the texts' locale.
std::string pairingDate(Date createdAt);

struct StatusLine {
  enum class Colour { secondary, green, orange };
  std::string text;
  std::string symbol;
  Colour colour = Colour::secondary;
  bool operator==(const StatusLine&) const = default;
};
// None for a device never tested.
std::optional<StatusLine> statusLine(const PhoneTestState& state);
// The Test button's tooltip, naming the device.
std::string testHelp(std::string_view deviceName);

}  // namespace velmo::SettingsDeviceRow
