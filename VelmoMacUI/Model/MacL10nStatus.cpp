/*
 * Picks the text of a status line: the variant's alternative or the enum's value selects a member
 * bound to its key, and calling that member looks the text up.
 */
#include "VelmoMacUI/Model/MacL10nStatus.h"

#include "VelmoMacUI/MenuBar/MacL10n.h"
#include "VelmoMacUI/MenuBar/MacL10nText.h"
#include "VelmoMacUI/Model/LivePushLine.h"
#include "VelmoMacUI/Model/UpdateCheckLine.h"

namespace velmo::MacL10n {
namespace {

// Being constexpr, these check their rows while compiling: a `Fixed` whose English default has a
// placeholder, or a `Formatted` whose default does not take exactly one text, does not build.
constexpr Fixed livePushOn{"livePush.on"};
constexpr Formatted<Str> livePushOnLast{"livePush.onLast"};
constexpr Formatted<Str> livePushError{"livePush.error"};
constexpr Fixed livePushNotConfigured{"livePush.notConfigured"};

constexpr Fixed checking{"footer.checking"};
constexpr Fixed upToDate{"footer.upToDate"};
constexpr Fixed checkFailed{"footer.checkFailed"};
constexpr Fixed downloading{"footer.downloading"};

}  // namespace

std::string livePush(const LivePushLine& line) {
  if (const auto* on = std::get_if<LivePushLine::On>(&line.value)) {
    if (!on->lastPushAt) return livePushOn();
    return livePushOnLast(timeOfDay(*on->lastPushAt));
  }
  if (const auto* error = std::get_if<LivePushLine::Error>(&line.value)) return livePushError(error->text);
  return livePushNotConfigured();
}

std::string updateCheck(UpdateCheckLine line) {
  switch (line) {
    case UpdateCheckLine::checking:
      return checking();
    case UpdateCheckLine::upToDate:
      return upToDate();
    case UpdateCheckLine::failed:
      return checkFailed();
    case UpdateCheckLine::downloading:
      return downloading();
  }
  // Reached only by a value outside the cases above.
  return {};
}

}  // namespace velmo::MacL10n
