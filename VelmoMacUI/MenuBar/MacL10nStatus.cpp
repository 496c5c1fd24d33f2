/*
 * Turns a state into its localized status line: the state picks a key and an English default, and
 * the localizer looks the key up and fills in an argument where there is one. The defaults repeat
 * the rows of MacL10n::texts, so a change of wording belongs in both places.
 */
#include "VelmoMacUI/MenuBar/MacL10nStatus.h"

#include "VelmoMacUI/MenuBar/MacL10n.h"
#include "VelmoMacUI/Model/LivePushLine.h"
#include "VelmoMacUI/Model/UpdateCheckLine.h"
#include "VelmoShared/Localization/Localizer.h"

namespace velmo::MacL10n {
namespace {

std::string text(std::string_view key, std::string_view defaultText) { return localizer().string(key, defaultText); }

std::string filled(std::string_view key, std::string_view defaultFormat, std::string_view argument) {
  return localizer().format(key, defaultFormat, {std::string(argument)});
}

}  // namespace

std::string livePush(const LivePushLine& line) {
  if (const auto* on = std::get_if<LivePushLine::On>(&line.value)) {
    // The test comes before the dereference below: without a last push there is no time to show.
    if (!on->lastPushAt) return text("livePush.on", "Live Activity updates: on");
    return filled("livePush.onLast", "Live Activity updates: on · last push %@", timeOfDay(*on->lastPushAt));
  }
  if (const auto* error = std::get_if<LivePushLine::Error>(&line.value)) {
    return filled("livePush.error", "Live Activity updates: error (%@)", error->text);
  }
  // Reached when the variant holds neither On nor Error.
  return text("livePush.notConfigured", "Live Activity updates: not configured");
}

std::string updateCheck(UpdateCheckLine line) {
  switch (line) {
    case UpdateCheckLine::checking:
      return text("footer.checking", "Checking for updates…");
    case UpdateCheckLine::upToDate:
      return text("footer.upToDate", "Velmo Dassik is up to date");
    case UpdateCheckLine::failed:
      return text("footer.checkFailed", "Couldn’t check for updates");
    case UpdateCheckLine::downloading:
      return text("footer.downloading", "Update downloading…");
  }
  // A value that matches no case gives an empty line.
  return {};
}

}  // namespace velmo::MacL10n
