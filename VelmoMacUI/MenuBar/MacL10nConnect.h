#pragma once
// Connect-many: its button, its plan and its report. Files and folders come in "~" form, a
// folder with its closing "/".

#include "VelmoMacUI/MenuBar/MacL10nText.h"

namespace velmo::MacL10n {

inline constexpr Formatted<Str> connectOneButton{"connect.oneButton"};
inline constexpr Formatted<Int> connectManyButton{"connect.manyButton"};
inline constexpr Formatted<Int> connectManyTitle{"connect.manyTitle"};
inline constexpr Fixed connectLineFallback{"connect.lineFallback"};
inline constexpr Formatted<Str> connectLineKept{"connect.lineKept"};
inline constexpr Fixed connectLineUndo{"connect.lineUndo"};
inline constexpr Formatted<Str> connectWhatNotices{"connect.whatNotices"};
inline constexpr Formatted<Str> connectWhatEveryCall{"connect.whatEveryCall"};
inline constexpr Formatted<Str> connectWhatAskFirst{"connect.whatAskFirst"};
inline constexpr Formatted<Str> connectHermesFiles{"connect.hermesFiles"};
inline constexpr Formatted<Str> connectAddsFile{"connect.addsFile"};
inline constexpr Formatted<Str> connectChangesFile{"connect.changesFile"};
inline constexpr Formatted<Str, Str> connectFailedLine{"connect.failedLine"};  // agent name, reason
inline constexpr Formatted<Str> connectCopyCommand{"connect.copyCommand"};
inline constexpr Fixed connectSomeFailed{"connect.someFailed"};
inline constexpr Formatted<Str> connectBackups{"connect.backups"};
inline constexpr Fixed connectShowDetails{"connect.showDetails"};
inline constexpr Fixed connectHintStep{"connect.hintStep"};
inline constexpr Fixed connectHide{"connect.hide"};
inline constexpr Fixed connectStepsLeft{"connect.stepsLeft"};
inline constexpr Fixed connectCopy{"connect.copy"};
inline constexpr Fixed connectStepDone{"connect.stepDone"};

// "1 agent connected" for exactly one, else "connect.doneTitle" with the count.
std::string connectDoneTitle(Int count);

}  // namespace velmo::MacL10n
