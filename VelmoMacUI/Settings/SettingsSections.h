#pragma once
// The settings window's vocabulary: its sections (the sidebar, in order), the items a page is
// made of, and the groups of items each section's page shows. Plain data: every text is looked
// up when it is read, so a change of language shows at the next read.

#include "VelmoMacUI/Style/MacColour.h"
#include "VelmoShared/Coding/RawValue.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

enum class SettingsSection { general, agents, devices, icloud, advanced, about };

enum class SettingsItem {
  openAtLogin,
  language,
  sounds,
  agents,
  pairedDevices,
  pairDevice,
  livePush,
  relayWhen,
  startFromPhone,
  icloudStatus,
  icloudRepair,
  hubStatus,
  logs,
  diagnostics,
  setUpAgain,
  version,
  checkForUpdates,
  links,
  legal,
};

struct SettingsGroup {
  // In display order, never empty.
  std::vector<SettingsItem> items;
  std::optional<std::string> title{};
  std::optional<std::string> footer{};

  // The raw values of the items joined by "+": unique within a section.
  std::string id() const;

  bool operator==(const SettingsGroup&) const = default;
};

namespace SettingsSections {

// The localised title, as the sidebar and the window's title show it.
std::string title(SettingsSection section);
// The name of the section's symbol.
std::string_view symbol(SettingsSection section);
MacColour tint(SettingsSection section);
// Built afresh on each call, its titles and footers in the language of that moment.
std::vector<SettingsGroup> groups(SettingsSection section);

}  // namespace SettingsSections

template <>
struct RawValues<SettingsSection> {
  using S = SettingsSection;
  static constexpr std::pair<S, std::string_view> table[] = {
      {S::general, "general"}, {S::agents, "agents"},     {S::devices, "devices"},
      {S::icloud, "icloud"},   {S::advanced, "advanced"}, {S::about, "about"},
  };
};

template <>
struct RawValues<SettingsItem> {
  using I = SettingsItem;
  static constexpr std::pair<I, std::string_view> table[] = {
      {I::openAtLogin, "openAtLogin"},
      {I::language, "language"},
      {I::sounds, "sounds"},
      {I::agents, "agents"},
      {I::pairedDevices, "pairedDevices"},
      {I::pairDevice, "pairDevice"},
      {I::livePush, "livePush"},
      {I::relayWhen, "relayWhen"},
      {I::startFromPhone, "startFromPhone"},
      {I::icloudStatus, "icloudStatus"},
      {I::icloudRepair, "icloudRepair"},
      {I::hubStatus, "hubStatus"},
      {I::logs, "logs"},
      {I::diagnostics, "diagnostics"},
      {I::setUpAgain, "setUpAgain"},
      {I::version, "version"},
      {I::checkForUpdates, "checkForUpdates"},
      {I::links, "links"},
      {I::legal, "legal"},
  };
};

}  // namespace velmo
