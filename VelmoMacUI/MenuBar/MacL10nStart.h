/*
 * Names the "start." rows of the text table as typed constants; each holds a key, while the
 * English words stay in the table's row.
 */
#pragma once
// The folders a phone may start agents in.

#include "VelmoMacUI/MenuBar/MacL10nText.h"

namespace velmo::MacL10n {

inline constexpr Fixed startOffHint{"start.offHint"};
inline constexpr Fixed startNoFolder{"start.noFolder"};
inline constexpr Fixed startHint{"start.hint"};
inline constexpr Fixed startFolderMissing{"start.folderMissing"};
inline constexpr Fixed startPanelMessage{"start.panelMessage"};
// Takes one text for the row's single "%@": "Remove %@" here, "Allow %@" for the next constant.
inline constexpr Formatted<Str> startRemoveFolder{"start.removeFolder"};
inline constexpr Formatted<Str> startAddSuggestion{"start.addSuggestion"};
inline constexpr Fixed startSection{"start.section"};
inline constexpr Fixed startToggle{"start.toggle"};
inline constexpr Fixed startAddFolder{"start.addFolder"};
inline constexpr Fixed startSuggestionsLabel{"start.suggestions"};
inline constexpr Fixed startPanelPrompt{"start.panelPrompt"};

}  // namespace velmo::MacL10n
