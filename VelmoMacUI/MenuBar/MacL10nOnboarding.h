/*
 * Ties the texts of the onboarding window to their keys: the step names, the titles and hints, the
 * outcomes of the test request and the buttons. Most are plain sentences; the few that report a
 * result take a single value. The order of the constants is not the order of the steps, and
 * nothing here decides which text is shown. The prefix onb keeps them apart from other names in
 * the shared namespace, though onbSetUp, declared with the menu texts, has a "menu." key.
 */
#pragma once
// The onboarding window.

#include "VelmoMacUI/MenuBar/MacL10nText.h"

namespace velmo::MacL10n {

// A text separate from onbAgentsHint, not an addition to it; both are Fixed, so mixing them up
// compiles.
inline constexpr Fixed onbAgentsHintChecked{"onboarding.agentsHintChecked"};
inline constexpr Fixed onbNothingToConnect{"onboarding.nothingToConnect"};
inline constexpr Fixed onbNoAgentFound{"onboarding.noAgentFound"};
inline constexpr Fixed onbPrivacy{"onboarding.privacy"};
inline constexpr Fixed onbAgentsHint{"onboarding.agentsHint"};
inline constexpr Fixed onbPairStep1{"onboarding.pairStep1"};
inline constexpr Fixed onbPairStep2{"onboarding.pairStep2"};
inline constexpr Fixed onbTestExplanation{"onboarding.testExplanation"};
inline constexpr Fixed onbTestExpired{"onboarding.testExpired"};
inline constexpr Fixed onbTestFailed{"onboarding.testFailed"};
inline constexpr Fixed onbTestNoPhone{"onboarding.testNoPhone"};
inline constexpr Fixed onbTestAck{"onboarding.testAck"};
inline constexpr Fixed onbTipNotifications{"onboarding.tipNotifications"};
inline constexpr Fixed onbTipLive{"onboarding.tipLive"};
inline constexpr Fixed onbTipFaceID{"onboarding.tipFaceID"};
inline constexpr Fixed onbMenuBarHint{"onboarding.menuBarHint"};
// The Str constants here and the two Int ones after them can't be filled by the same call:
// onbTestWaiting takes text, while onbTestAllowed and onbTestDenied take a number.
inline constexpr Formatted<Str> onbConnected{"onboarding.connected"};
inline constexpr Formatted<Str> onbAlreadyPaired{"onboarding.alreadyPaired"};
inline constexpr Formatted<Str> onbTestWaiting{"onboarding.testWaiting"};
inline constexpr Formatted<Int> onbTestAllowed{"onboarding.testAllowed"};
inline constexpr Formatted<Int> onbTestDenied{"onboarding.testDenied"};
inline constexpr Fixed onbWindowTitle{"onboarding.title"};
// The five step names have an extra "step." in their key, which keeps "onboarding.step.welcome"
// clear of keys such as "onboarding.welcomeTitle".
inline constexpr Fixed onbStepWelcome{"onboarding.step.welcome"};
inline constexpr Fixed onbStepAgents{"onboarding.step.agents"};
inline constexpr Fixed onbStepPair{"onboarding.step.pair"};
inline constexpr Fixed onbStepTest{"onboarding.step.test"};
inline constexpr Fixed onbStepDone{"onboarding.step.done"};
inline constexpr Fixed onbWelcomeTitle{"onboarding.welcomeTitle"};
inline constexpr Fixed onbAgentsTitle{"onboarding.agentsTitle"};
inline constexpr Fixed onbPairTitle{"onboarding.pairTitle"};
inline constexpr Fixed onbWaiting{"onboarding.waiting"};
inline constexpr Fixed onbTestTitle{"onboarding.testTitle"};
inline constexpr Fixed onbSendTest{"onboarding.sendTest"};
inline constexpr Fixed onbDoneTitle{"onboarding.doneTitle"};
inline constexpr Fixed onbOpenMenuBar{"onboarding.openMenuBar"};
inline constexpr Fixed onbNext{"onboarding.next"};
inline constexpr Fixed onbBack{"onboarding.back"};
inline constexpr Fixed onbSkip{"onboarding.skip"};
inline constexpr Fixed onbComingSoonAgent{"onboarding.comingSoon"};
inline constexpr Fixed onbDemoChip{"onboarding.demoChip"};

// "onboarding.welcomePromise" with the number of agents it speaks of, 15.
std::string onbWelcomePromise();

}  // namespace velmo::MacL10n
