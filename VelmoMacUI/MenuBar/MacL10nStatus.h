#pragma once
// The app's status lines: the cloud bridge's, the live-activity pushes' and the manual update
// check's, and the time of day they show.

#include "VelmoShared/Coding/VelmoJSON.h"

#include <string>
#include <string_view>

namespace velmo {

struct LivePushLine;
enum class UpdateCheckLine;

namespace MacL10n {

// Hours and minutes in the short style of locale(), in the process's time zone.
std::string timeOfDay(Date date);

std::string bridgeStarting();
std::string bridgeWaiting();
std::string bridgeSynced(std::string_view time);
std::string bridgeNoAccount();
std::string bridgeNoNetwork();
std::string bridgeError(std::string_view error);

std::string livePush(const LivePushLine& line);
std::string updateCheck(UpdateCheckLine line);

}  // namespace MacL10n
}  // namespace velmo
