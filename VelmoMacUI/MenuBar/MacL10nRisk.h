#pragma once
// The risk of a shell command: its level and the sentence that says why.

#include "VelmoMacUI/MenuBar/MacL10nText.h"
#include "VelmoShared/Requests/CommandRisk.h"

namespace velmo::MacL10n {


// "risk.level.low", "risk.level.medium" or "risk.level.high".
std::string riskLevel(CommandRisk::Level level);
// The sentence of the risk's code, filled with its argument; without one, a sentence about files
// takes "risk.arg.files", one about a remote side "risk.arg.server", one about a tool, a disk or
// programs "?". A code without a sentence is "risk.unknownHigh" at level high, else
// "risk.unknownCommand".
std::string riskSentence(const CommandRisk& risk);

}  // namespace velmo::MacL10n
