/*
 * Derives the symbol and texts of a paired device's row from the arguments alone. statusLine()
 * maps the alternatives of the PhoneTestState variant to a text, symbol and colour, or to nothing.
 */
#include "VelmoMacUI/Settings/SettingsDeviceRow.h"

#include "VelmoMacUI/MenuBar/MacL10n.h"
#include "VelmoMacUI/MenuBar/MacL10nPairing.h"
#include "VelmoShared/Text/Text.h"

#include <type_traits>
#include <variant>

namespace velmo::SettingsDeviceRow {

std::string symbol(std::string_view deviceName) {
  // Only the name is looked at: "My iPad mini" gives "ipad", while a tablet named "Kitchen" gives
  // "iphone".
  return Text::containsIgnoringCaseAndDiacritics(deviceName, "ipad") ? "ipad" : "iphone";
}

std::string pairingDate(Date createdAt) { return MacL10n::abbreviatedDate(createdAt); }

std::optional<StatusLine> statusLine(const PhoneTestState& state) {
  using Colour = StatusLine::Colour;
  // std::visit needs the same return type for every alternative. The lambda names it, because its
  // branches would otherwise yield StatusLine for some and nullopt for others.
  return std::visit(
      [](const auto& value) -> std::optional<StatusLine> {
        using T = std::decay_t<decltype(value)>;
        // decay_t has removed the const and the reference from the type; with them, none of these
        // comparisons would match.
        if constexpr (std::is_same_v<T, PhoneTestState::Waiting>) {
          return StatusLine{MacL10n::testWaiting(value.sentAt), "paperplane", Colour::secondary};
        } else if constexpr (std::is_same_v<T, PhoneTestState::Received>) {
          return StatusLine{MacL10n::testReceived(value.via, value.at), "checkmark.circle.fill", Colour::green};
        } else if constexpr (std::is_same_v<T, PhoneTestState::Sending>) {
          return StatusLine{MacL10n::testSending(), "paperplane", Colour::secondary};
        } else if constexpr (std::is_same_v<T, PhoneTestState::NoAnswer>) {
          return StatusLine{MacL10n::testNoAnswer(), "exclamationmark.triangle", Colour::orange};
        } else if constexpr (std::is_same_v<T, PhoneTestState::NotSent>) {
          return StatusLine{MacL10n::testNotSent(), "exclamationmark.triangle", Colour::orange};
        } else {
          // An alternative without a branch above ends here and shows no line, so a new state
          // still compiles but stays hidden until it gets one.
          return std::nullopt;
        }
      },
      state.value);
}

std::string testHelp(std::string_view deviceName) { return MacL10n::testHelp(deviceName); }

}  // namespace velmo::SettingsDeviceRow
