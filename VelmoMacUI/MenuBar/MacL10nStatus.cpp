#include "VelmoMacUI/MenuBar/MacL10nStatus.h"

#include "VelmoMacUI/MenuBar/MacL10n.h"
#include "VelmoMacUI/Model/LivePushLine.h"
#include "VelmoMacUI/Model/UpdateCheckLine.h"
#include "VelmoShared/Localization/Localizer.h"
#include "VelmoShared/Text/ShortTime.h"

namespace velmo::MacL10n {
namespace {

std::string text(std::string_view key, std::string_view defaultText) { return localizer().string(key, defaultText); }

std::string filled(std::string_view key, std::string_view defaultFormat, std::string_view argument) {
  return localizer().format(key, defaultFormat, {std::string(argument)});
}

}  // namespace

std::string timeOfDay(Date date) { return ShortTime::text(date, locale()); }

std::string bridgeStarting() { return text("bridge.starting", "iCloud: starting…"); }
std::string bridgeWaiting() { return text("bridge.waiting", "iCloud: waiting for the hub"); }
std::string bridgeSynced(std::string_view time) { return filled("bridge.synced", "iCloud: up to date (%@)", time); }
std::string bridgeNoAccount() { return text("bridge.noAccount", "iCloud: no account signed in"); }
std::string bridgeNoNetwork() { return text("bridge.noNetwork", "iCloud: network unavailable"); }
std::string bridgeError(std::string_view error) { return filled("bridge.error", "iCloud: error (%@)", error); }

std::string livePush(const LivePushLine& line) {
  if (const auto* on = std::get_if<LivePushLine::On>(&line.value)) {
    if (!on->lastPushAt) return text("livePush.on", "Live Activity updates: on");
    return filled("livePush.onLast", "Live Activity updates: on · last push %@", timeOfDay(*on->lastPushAt));
  }
  if (const auto* error = std::get_if<LivePushLine::Error>(&line.value)) {
    return filled("livePush.error", "Live Activity updates: error (%@)", error->text);
  }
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
  return {};
}

}  // namespace velmo::MacL10n
