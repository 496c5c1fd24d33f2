/*
 * Picks the colours and the symbol that go with a risk level.
 */
#include "VelmoMacUI/Card/MacChipColours.h"

namespace velmo::MacChipColours {

Pair risk(CommandRisk::Level level) noexcept {
  switch (level) {
    case CommandRisk::Level::low:
      return {0x1E1A17, 0x4CC27E};
    case CommandRisk::Level::medium:
      return {0x1E1A17, 0xFFB547};
    case CommandRisk::Level::high:
      // High leaves the switch rather than returning in it, so a value outside the three levels
      // also ends up with the strongest warning. The symbol is chosen the same way.
      break;
  }
  return {0xFFFFFF, 0xD6391C};
}

std::string_view riskSymbol(CommandRisk::Level level) noexcept {
  switch (level) {
    case CommandRisk::Level::low:
      return "checkmark.shield.fill";
    case CommandRisk::Level::medium:
      return "exclamationmark.circle.fill";
    case CommandRisk::Level::high:
      break;
  }
  return "exclamationmark.triangle.fill";
}

}  // namespace velmo::MacChipColours
