/*
 * Looks up the request card's texts by key in the shared localizer, with the English default
 * beside each key, and passes the line counts as 64-bit format arguments.
 */
#include "VelmoMacUI/MenuBar/MacL10nCard.h"

#include "VelmoMacUI/MenuBar/MacL10n.h"
#include "VelmoShared/Localization/Localizer.h"

namespace velmo::MacL10n {

std::string riskLevel(CommandRisk::Level level) {
  switch (level) {
    case CommandRisk::Level::low:
      return localizer().string("risk.level.low", "Low risk");
    case CommandRisk::Level::medium:
      return localizer().string("risk.level.medium", "Medium risk");
    case CommandRisk::Level::high:
      // Leaves the switch for the final return, so a value outside the three levels also reads as
      // high risk.
      break;
  }
  return localizer().string("risk.level.high", "High risk");
}

std::string showLess() { return localizer().string("card.showLess", "Show less"); }

std::string showAllLines(std::int64_t count) { return localizer().format("card.showAllLines", "Show all %lld lines", {count}); }

std::string moreLinesLeftOut(std::int64_t count) {
  return localizer().format("card.moreLinesLeftOut", "%lld more lines not shown", {count});
}

std::string hiddenCharactersChip() { return localizer().string("hidden.chip", "Hidden characters shown as codes"); }

// The bare format serves as both key and default.
std::string count(std::int64_t value) { return localizer().format("%lld", "%lld", {value}); }

}  // namespace velmo::MacL10n
