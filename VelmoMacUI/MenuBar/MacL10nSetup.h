/*
 * Ties the texts of the setup card and the results of its actions to their keys. Failures that
 * concern a path, a command or a folder take it as a value, so the caller must have it at hand
 * when it reports the failure; the rest are fixed.
 */
#pragma once
// The setup card and the one-line outcomes of setup's actions. Paths come in "~" form.

#include "VelmoMacUI/MenuBar/MacL10nText.h"

namespace velmo::MacL10n {

inline constexpr Fixed setupExplanation{"setup.explanation"};
inline constexpr Fixed approvalExplanation{"setup.approvalExplanation"};
inline constexpr Fixed legacyExplanation{"setup.legacyExplanation"};
inline constexpr Formatted<Str> setupFailed{"setup.failed"};
inline constexpr Fixed setupUnexpected{"setup.unexpected"};
inline constexpr Formatted<Str> backupSaved{"setup.backupSaved"};
// The value is the path of the backup, which ends the English sentence without a full stop after
// it.
inline constexpr Formatted<Str> claudeListenerUpgraded{"setup.claudeListenerUpgraded"};
inline constexpr Formatted<Str> settingsMalformed{"setup.settingsMalformed"};
inline constexpr Formatted<Str> changedMeanwhile{"setup.changedMeanwhile"};
inline constexpr Formatted<Str> appPathUnsupported{"setup.appPathUnsupported"};
inline constexpr Formatted<Str> cliMissing{"setup.cliMissing"};
inline constexpr Fixed hermesNotInstalled{"setup.hermesNotInstalled"};
inline constexpr Fixed pluginMissing{"setup.pluginMissing"};
// For a command that printed nothing worth showing; commandSaid adds its words as a third value
// after the same two.
inline constexpr Formatted<Str, Int> commandFailed{"setup.commandFailed"};  // command, exit code
inline constexpr Formatted<Str, Int, Str> commandSaid{"setup.commandSaid"};  // command, exit code, its words
// The reason comes second; as both values are Str, a swap would go unnoticed until read.
inline constexpr Formatted<Str, Str> folderRefused{"setup.folderRefused"};   // folder, why
inline constexpr Formatted<Str, Str> needsInstall{"setup.needsInstall"};     // prefix, build folder
inline constexpr Fixed setupTitle{"setup.title"};
inline constexpr Fixed startVelmoDassik{"setup.start"};
inline constexpr Fixed approvalTitle{"setup.approvalTitle"};
inline constexpr Fixed openLoginItems{"setup.openLoginItems"};
inline constexpr Fixed legacyNotice{"setup.legacyNotice"};
inline constexpr Fixed removeLegacy{"setup.removeLegacy"};

}  // namespace velmo::MacL10n
