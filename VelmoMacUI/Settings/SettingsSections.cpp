/*
 * Maps each settings section to what the window draws for it: a title, a symbol name, a tint and
 * the groups of items on its page. Each lookup is a switch that names every section and has no
 * default, so a compiler that warns about unhandled enumerators points at each place a new section
 * needs. Nothing is kept between calls, so a caller that holds on to a title or a group also holds
 * on to its language.
 */
#include "VelmoMacUI/Settings/SettingsSections.h"

#include "VelmoMacUI/MenuBar/MacL10nAgents.h"
#include "VelmoMacUI/MenuBar/MacL10nPairing.h"
#include "VelmoMacUI/MenuBar/MacL10nSettings.h"
#include "VelmoMacUI/MenuBar/MacL10nStart.h"
#include "VelmoMacUI/Style/MacTheme.h"
#include "VelmoMacUI/Style/SystemPalette.h"

namespace velmo {

// Built from the items alone, so it stays the same when a change of language alters the title or
// footer. The general page, for example, gives "openAtLogin+language" and "sounds".
std::string SettingsGroup::id() const {
  std::string out;
  for (const SettingsItem item : items) {
    if (!out.empty()) out += '+';
    out += rawValue(item);
  }
  return out;
}

namespace SettingsSections {

std::string title(SettingsSection section) {
  switch (section) {
    case SettingsSection::general: return MacL10n::settingsGeneral();
    case SettingsSection::agents: return MacL10n::agentsSection();
    case SettingsSection::devices: return MacL10n::settingsDevices();
    case SettingsSection::icloud: return MacL10n::settingsICloud();
    case SettingsSection::advanced: return MacL10n::settingsAdvanced();
    case SettingsSection::about: return MacL10n::settingsAbout();
  }
  // Reached only by a value outside the enumerators, which then gets an empty title.
  return {};
}

std::string_view symbol(SettingsSection section) {
  switch (section) {
    case SettingsSection::general: return "gearshape.fill";
    case SettingsSection::agents: return "terminal.fill";
    case SettingsSection::devices: return "iphone";
    case SettingsSection::icloud: return "icloud.fill";
    case SettingsSection::advanced: return "wrench.and.screwdriver.fill";
    case SettingsSection::about: return "info.circle.fill";
  }
  return {};
}

MacColour tint(SettingsSection section) {
  switch (section) {
    case SettingsSection::general:
    case SettingsSection::advanced: return SystemPalette::grey;
    case SettingsSection::agents: return MacColour::rgb(MacTheme::accent);
    case SettingsSection::devices: return SystemPalette::blue;
    case SettingsSection::icloud: return SystemPalette::cyan;
    case SettingsSection::about: return SystemPalette::indigo;
  }
  return SystemPalette::grey;
}

std::vector<SettingsGroup> groups(SettingsSection section) {
  using I = SettingsItem;
  switch (section) {
    case SettingsSection::general:
      // The inner braces fill items, title and footer in that order, so std::nullopt holds the
      // title's place in a group that has only a footer.
      return {{{I::openAtLogin, I::language}}, {{I::sounds}, std::nullopt, MacL10n::settingsSoundsFooter()}};
    case SettingsSection::agents: return {{{I::agents}, std::nullopt, MacL10n::settingsAgentsFooter()}};
    case SettingsSection::devices:
      return {{{I::pairedDevices, I::pairDevice, I::livePush}, MacL10n::pairingsSection()},
              {{I::relayWhen}, MacL10n::relayLabel()},
              {{I::startFromPhone}, MacL10n::startSection()}};
    case SettingsSection::icloud:
      return {{{I::icloudStatus, I::icloudRepair}, std::nullopt, MacL10n::settingsICloudFooter()}};
    case SettingsSection::advanced:
      return {{{I::hubStatus}},
              {{I::logs, I::diagnostics}, std::nullopt, MacL10n::settingsDiagnosticsFooter()},
              {{I::setUpAgain}}};
    // Three groups rather than one, so each has its own id: "version+checkForUpdates", "links" and
    // "legal".
    case SettingsSection::about: return {{{I::version, I::checkForUpdates}}, {{I::links}}, {{I::legal}}};
  }
  return {};
}

}  // namespace SettingsSections
}  // namespace velmo
