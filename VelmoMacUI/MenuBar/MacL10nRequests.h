/*
 * Ties the texts of the request list and its answer controls to their keys. All are plain
 * sentences or labels without values, so none can name the agent or the command.
 */
#pragma once
// The request list of the panel and the answer controls of a request card.

#include "VelmoMacUI/MenuBar/MacL10nText.h"

namespace velmo::MacL10n {

inline constexpr Fixed hubDownHint{"requests.hubDownHint"};
inline constexpr Fixed nothingPending{"requests.nothingPending"};
inline constexpr Fixed noAgentConnectedHint{"requests.noAgentConnected"};
inline constexpr Fixed alreadyResolved{"requests.alreadyResolved"};
inline constexpr Fixed requestNotFound{"requests.notFound"};
inline constexpr Fixed answerNotSent{"requests.answerNotSent"};
inline constexpr Fixed pendingSection{"requests.pendingSection"};
// Short names such as allow, deny and send are taken for the whole MacL10n namespace, which the
// other text headers share.
inline constexpr Fixed allow{"requests.allow"};
inline constexpr Fixed alwaysAllowTitle{"requests.alwaysAllow"};
inline constexpr Fixed deny{"requests.deny"};
inline constexpr Fixed answerPlaceholder{"requests.answerPlaceholder"};
inline constexpr Fixed send{"requests.send"};
inline constexpr Fixed recentSection{"requests.recentSection"};

}  // namespace velmo::MacL10n
