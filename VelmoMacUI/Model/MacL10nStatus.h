#pragma once
// The texts of the model's status lines that choose by the line: the live-activity pushes'
// and the manual update check's.

#include <string>

namespace velmo {

struct LivePushLine;
enum class UpdateCheckLine;

namespace MacL10n {

std::string livePush(const LivePushLine& line);
std::string updateCheck(UpdateCheckLine line);

}  // namespace MacL10n
}  // namespace velmo
