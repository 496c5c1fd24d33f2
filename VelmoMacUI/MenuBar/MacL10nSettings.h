/*
 * Ties the labels, introductions and footers of the settings window to their keys. Apart from
 * relayAway, none takes a value, so a label can be used as it stands. The constants are
 * independent of one another; the caller matches a section's name with its introduction and
 * footer. Several labels resemble texts declared elsewhere, such as forget and language, but have
 * keys of their own and are translated separately.
 */
#pragma once
// The settings window, and the settings entry of the panel's footer.

#include "VelmoMacUI/MenuBar/MacL10nText.h"

namespace velmo::MacL10n {

// The one text here with a value, a number; relayAlways is the plain counterpart without one.
inline constexpr Formatted<Int> relayAway{"settings.relayAway"};
inline constexpr Fixed relayAwayHint{"settings.relayAwayHint"};
inline constexpr Fixed settingsShortcutHelp{"settings.shortcutHelp"};
inline constexpr Fixed settingsGeneralIntro{"settings.generalIntro"};
inline constexpr Fixed settingsAgentsIntro{"settings.agentsIntro"};
inline constexpr Fixed settingsDevicesIntro{"settings.devicesIntro"};
// Written Icloud here but ICloud in settingsICloudFooter and settingsICloud. The keys all spell it
// "icloud", and since C++ names are case-sensitive, the spelling has to be copied exactly.
inline constexpr Fixed settingsIcloudIntro{"settings.icloudIntro"};
inline constexpr Fixed settingsAdvancedIntro{"settings.advancedIntro"};
inline constexpr Fixed settingsAboutIntro{"settings.aboutIntro"};
inline constexpr Fixed settingsSoundsFooter{"settings.soundsFooter"};
inline constexpr Fixed settingsAgentsFooter{"settings.agentsFooter"};
inline constexpr Fixed settingsICloudFooter{"settings.icloudFooter"};
inline constexpr Fixed settingsDiagnosticsFooter{"settings.diagnosticsFooter"};
inline constexpr Fixed settingsCopied{"settings.copied"};
inline constexpr Fixed relayLabel{"settings.relayLabel"};
inline constexpr Fixed relayAlways{"settings.relayAlways"};
inline constexpr Fixed sounds{"settings.sounds"};
// Not the key behind agentConnected(), which is "agents.connected"; changing one text leaves the
// other untouched.
inline constexpr Fixed settingsAgentsConnected{"settings.agentsConnected"};
inline constexpr Fixed settingsAgentsFound{"settings.agentsFound"};
inline constexpr Fixed settingsAgentsNotInstalled{"settings.agentsNotInstalled"};
inline constexpr Fixed settingsDiagnostics{"settings.diagnostics"};
inline constexpr Fixed settingsVersionLabel{"settings.versionLabel"};
inline constexpr Fixed settingsWindowTitle{"settings.windowTitle"};
inline constexpr Fixed settingsMenuItem{"settings.menuItem"};
inline constexpr Fixed settingsOpenAtLogin{"settings.openAtLogin"};
inline constexpr Fixed settingsOn{"settings.on"};
inline constexpr Fixed settingsOff{"settings.off"};
inline constexpr Fixed settingsLoginItems{"settings.loginItems"};
inline constexpr Fixed settingsLanguage{"settings.language"};
inline constexpr Fixed settingsChange{"settings.change"};
inline constexpr Fixed settingsRequestSound{"settings.requestSound"};
inline constexpr Fixed settingsPlay{"settings.play"};
inline constexpr Fixed settingsConnect{"settings.connect"};
// The undo sentence of the connect plan sends the user to "Settings > Agents > Disconnect", so a
// new wording for this label should be carried over there.
inline constexpr Fixed settingsDisconnect{"settings.disconnect"};
inline constexpr Fixed settingsReconnect{"settings.reconnect"};
// Differs from settingsUpdates by one letter. Both are Fixed, so the compiler won't notice if one
// is used for the other.
inline constexpr Fixed settingsUpdate{"settings.update"};
inline constexpr Fixed settingsShowInFinder{"settings.showInFinder"};
inline constexpr Fixed settingsForget{"settings.forget"};
inline constexpr Fixed settingsStatus{"settings.status"};
inline constexpr Fixed settingsHubLabel{"settings.hubLabel"};
inline constexpr Fixed settingsLogs{"settings.logs"};
inline constexpr Fixed settingsCopyDiagnostics{"settings.copyDiagnostics"};
inline constexpr Fixed settingsSetupAssistant{"settings.setupAssistant"};
inline constexpr Fixed settingsUpdates{"settings.updates"};
inline constexpr Fixed settingsWebsite{"settings.website"};
inline constexpr Fixed settingsSupport{"settings.support"};
inline constexpr Fixed settingsPrivacy{"settings.privacy"};
inline constexpr Fixed settingsTerms{"settings.terms"};
// These section names have introductions above with the same stem, as settingsGeneral has
// settingsGeneralIntro; a section added here needs its introduction added by hand.
inline constexpr Fixed settingsGeneral{"settings.general"};
inline constexpr Fixed settingsDevices{"settings.devices"};
inline constexpr Fixed settingsICloud{"settings.icloud"};
inline constexpr Fixed settingsAdvanced{"settings.advanced"};
inline constexpr Fixed settingsAbout{"settings.about"};
// Same key as agentNeedsReconnect(), whose English default is "Needs reconnect"; the key has to
// stay equal in both.
inline constexpr Fixed settingsNeedsReconnect{"settings.needsReconnect"};

}  // namespace velmo::MacL10n
