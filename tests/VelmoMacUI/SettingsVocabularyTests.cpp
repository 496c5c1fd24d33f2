// The settings window's sections, items and groups: which item sits in which group, the texts
// read in the language of the moment, and raw values that only match exactly.

#include "VelmoMacUI/Settings/SettingsSections.h"
#include "VelmoMacUI/Style/MacTheme.h"
#include "VelmoShared/Localization/Localizer.h"
#include "tests/Support/TestSupport.h"

#include <gmock/gmock.h>

#include <map>

namespace velmo::testing {
namespace {

using ::testing::ElementsAre;

// With these four cleared, the language of whoever runs the tests can't reach the expected English
// texts.
ScopedEnvironment englishEnvironment() {
  return {{"LANGUAGE", nullptr}, {"LC_ALL", nullptr}, {"LC_MESSAGES", nullptr}, {"LANG", nullptr}};
}

// Keeps the order of the groups, so a comparison with ElementsAre pins both how the items are
// split and how the groups follow each other.
std::vector<std::string> ids(SettingsSection section) {
  std::vector<std::string> out;
  for (const auto& group : SettingsSections::groups(section)) out.push_back(group.id());
  return out;
}

TEST(SettingsSections, RawValuesMatchOnlyExactly) {
  // Going to the raw value and back must give the same case, so two sections can't share one raw
  // value.
  for (const SettingsSection section : allCases<SettingsSection>()) {
    EXPECT_EQ(fromRawValue<SettingsSection>(rawValue(section)), section);
  }
  for (const SettingsItem item : allCases<SettingsItem>()) EXPECT_EQ(fromRawValue<SettingsItem>(rawValue(item)), item);
  // Near misses in case, a trailing space, the empty string and another word must all give no
  // value instead of the closest match.
  for (const char* raw : {"General", "settings", "", "general ", "ABOUT"}) {
    EXPECT_EQ(fromRawValue<SettingsSection>(raw), std::nullopt) << raw;
  }
  for (const char* raw : {"OpenAtLogin", "open_at_login", "", "legal+links"}) {
    EXPECT_EQ(fromRawValue<SettingsItem>(raw), std::nullopt) << raw;
  }
}

// Counts how often each item turns up over all sections. A count of two would mean the item is
// shown twice, and a missing one that it can't be reached through the groups.
TEST(SettingsSections, EveryItemIsInExactlyOneGroupOfOneSection) {
  std::map<SettingsItem, int> seen;
  for (const SettingsSection section : allCases<SettingsSection>()) {
    for (const auto& group : SettingsSections::groups(section)) {
      EXPECT_FALSE(group.items.empty()) << rawValue(section);
      for (const SettingsItem item : group.items) ++seen[item];
    }
  }
  // This has to come before the loop below: reading seen[item] there adds a zero for an absent
  // item, and the size would then always match.
  EXPECT_EQ(seen.size(), allCases<SettingsItem>().size());
  for (const SettingsItem item : allCases<SettingsItem>()) EXPECT_EQ(seen[item], 1) << rawValue(item);
}

TEST(SettingsSections, GroupsInOrderWithTheirIds) {
  // A plus inside an id marks items that share a group, so General has two groups of two and one
  // items, not three groups.
  EXPECT_THAT(ids(SettingsSection::general), ElementsAre("openAtLogin+language", "sounds"));
  EXPECT_THAT(ids(SettingsSection::agents), ElementsAre("agents"));
  EXPECT_THAT(ids(SettingsSection::devices), ElementsAre("pairedDevices+pairDevice+livePush", "relayWhen", "startFromPhone"));
  EXPECT_THAT(ids(SettingsSection::icloud), ElementsAre("icloudStatus+icloudRepair"));
  EXPECT_THAT(ids(SettingsSection::advanced), ElementsAre("hubStatus", "logs+diagnostics", "setUpAgain"));
  EXPECT_THAT(ids(SettingsSection::about), ElementsAre("version+checkForUpdates", "links", "legal"));
}

TEST(SettingsSections, TitlesAndFootersInEnglish) {
  const auto environment = englishEnvironment();
  const auto devices = SettingsSections::groups(SettingsSection::devices);
  // The test indexes three groups next, and reading past the end of the vector is undefined, so a
  // wrong count stops it here.
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[0].title, "Paired iPhones and iPads");
  EXPECT_EQ(devices[1].title, "Send requests to iPhone or iPad");
  EXPECT_EQ(devices[2].title, "Start from iPhone or iPad");
  for (const auto& group : devices) EXPECT_EQ(group.footer, std::nullopt) << group.id();

  const auto about = SettingsSections::groups(SettingsSection::about);
  ASSERT_EQ(about.size(), 3u);
  for (const auto& group : about) {
    EXPECT_EQ(group.title, std::nullopt) << group.id();
    EXPECT_EQ(group.footer, std::nullopt) << group.id();
  }

  const auto general = SettingsSections::groups(SettingsSection::general);
  EXPECT_EQ(general[1].footer, "A short radio call plays on this Mac when a request arrives while you\u2019re using it.");
  EXPECT_EQ(SettingsSections::groups(SettingsSection::icloud)[0].footer,
            "When your iPhone or iPad is away from this Mac\u2019s network, requests and answers go through your own "
            "iCloud, end-to-end encrypted.");

  std::vector<std::string> titles;
  // Titles are gathered in the order of the enum's cases, so the comparison also fixes the order
  // of the sections.
  for (const SettingsSection section : allCases<SettingsSection>()) titles.push_back(SettingsSections::title(section));
  EXPECT_THAT(titles, ElementsAre("General", "Agents", "iPhone & iPad", "iCloud", "Advanced", "About"));
}

TEST(SettingsSections, TextsFollowALanguageChangeOnTheNextRead) {
  const auto environment = englishEnvironment();
  EXPECT_EQ(SettingsSections::title(SettingsSection::devices), "iPhone & iPad");
  // The language is set for the whole process, not for one object, so it has to be put back before
  // the test ends.
  Localizer::setLanguage("de");
  const std::string german = SettingsSections::title(SettingsSection::devices);
  // The groups are a temporary here, so the footer is copied out before they go. Both German texts
  // are kept in locals and compared after the language has been reset.
  const auto footer = SettingsSections::groups(SettingsSection::general)[1].footer;
  Localizer::setLanguage(std::nullopt);
  EXPECT_EQ(german, "iPhone und iPad");
  EXPECT_EQ(footer, "Ein kurzer Funkspruch ertönt.");
  // No title object is kept between reads: the same call gives English, German and English again.
  // Clearing the choice goes back to the environment's language.
  EXPECT_EQ(SettingsSections::title(SettingsSection::devices), "iPhone & iPad");
}

TEST(SettingsSections, SymbolsAndTints) {
  EXPECT_EQ(SettingsSections::symbol(SettingsSection::agents), "terminal.fill");
  EXPECT_EQ(SettingsSections::tint(SettingsSection::agents), MacColour::rgb(MacTheme::accent));
  // General and Advanced share their tint and differ in their symbols.
  EXPECT_EQ(SettingsSections::tint(SettingsSection::general), SettingsSections::tint(SettingsSection::advanced));
  EXPECT_NE(SettingsSections::symbol(SettingsSection::general), SettingsSections::symbol(SettingsSection::advanced));
  // Two sections with the same symbol would fall under one key and leave the map smaller than the
  // list of sections.
  std::map<std::string_view, int> symbols;
  for (const SettingsSection section : allCases<SettingsSection>()) ++symbols[SettingsSections::symbol(section)];
  EXPECT_EQ(symbols.size(), allCases<SettingsSection>().size()) << "one symbol per section";
}

}  // namespace
}  // namespace velmo::testing
