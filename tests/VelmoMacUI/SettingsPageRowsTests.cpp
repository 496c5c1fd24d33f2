// The settings pages' row rules: the relay choice's away minutes, which settings-pane buttons
// show, the Updates row, the language's own name and how the Agents page splits its agents.

#include "Platform/Desktop/Workspace.h"
#include "VelmoMacUI/MenuBar/BridgeStatus.h"
#include "VelmoMacUI/Settings/SettingsPageRows.h"
#include "tests/Support/FakeTools.h"

#include <gmock/gmock.h>

namespace velmo {
namespace {

using ::testing::ElementsAre;
using Buttons = SettingsPageRows::PaneButtons;
using Updates = SettingsPageRows::Updates;

// Whole minutes come from dropping the remainder, so 119 seconds give 1 and 899 give 14, not 15.
// Less than a full minute, zero included, is lifted to 1.
TEST(SettingsPageRows, AwayMinutesRoundDownWithAtLeastOne) {
  const std::pair<int, int> cases[] = {{0, 1}, {30, 1}, {59, 1}, {60, 1}, {119, 1}, {120, 2},
                                       {150, 2}, {899, 14}, {900, 15}};
  for (const auto& [seconds, minutes] : cases) EXPECT_EQ(SettingsPageRows::awayMinutes(seconds), minutes) << seconds;
}

// The change button depends on the tool alone; the network button needs the tool and one of two
// exact failure texts. "CKErrorDomain 34" and "CKErrorDomain 3 x" begin like a network code, so a
// prefix comparison would fail here.
TEST(SettingsPageRows, PaneButtonsNeedTheDesktopsTool) {
  struct Case {
    const char* failure;  // null: the bridge is synced
    bool withTool;
    Buttons shown;
  };
  const Case cases[] = {
      {nullptr, false, {}},
      {nullptr, true, {.change = true}},
      {"CKErrorDomain 3", true, {.change = true, .openNetwork = true}},
      {"CKErrorDomain 4", true, {.change = true, .openNetwork = true}},
      {"CKErrorDomain 3", false, {}},
      // The no-account failure, and a network code with more after it, are other failures.
      {"CKErrorDomain 9", true, {.change = true}},
      {"CKErrorDomain 3 x", true, {.change = true}},
      {"CKErrorDomain 34", true, {.change = true}},
  };
  for (const Case& c : cases) {
    testing::FakeTools tools;
    if (c.withTool) tools.add("gnome-control-center");
    // PATH names just the folder of fakes, so a tool installed on the machine that runs the test
    // can't change the result.
    const Workspace workspace({{"PATH", tools.bin.string()}});
    const BridgeStatus bridge = c.failure ? BridgeStatus::failed(c.failure) : BridgeStatus::synced({});
    // Comparing the whole struct also catches a button that shows when it shouldn't.
    EXPECT_EQ(SettingsPageRows::paneButtons(bridge, workspace), c.shown)
        << (c.failure ? c.failure : "synced") << " tool " << c.withTool;
  }
}

TEST(SettingsPageRows, UpdatesRowFollowsTheStagedUpdateThenTheCheck) {
  struct Case {
    std::optional<std::string> incoming;
    std::optional<UpdateCheckLine> check;
    Updates row;
  };
  // In the first case a check is running, yet the staged 2.1 decides the text and clears both
  // flags. Without a staged update the first flag stays true, and the second drops while the check
  // runs. With neither, the row has no text at all.
  const Case cases[] = {
      {"2.1", UpdateCheckLine::checking, {"Update 2.1 will install shortly", false, false}},
      {std::nullopt, UpdateCheckLine::checking, {"Checking for updates…", true, false}},
      {std::nullopt, UpdateCheckLine::failed, {"Couldn’t check for updates", true, true}},
      {std::nullopt, UpdateCheckLine::upToDate, {"Velmo Dassik is up to date", true, true}},
      {std::nullopt, std::nullopt, {std::nullopt, true, true}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SettingsPageRows::updates(c.incoming, c.check), c.row) << c.incoming.value_or("none");
  }
}

// A region after a hyphen or an underscore is ignored, and an empty locale falls back to English.
// The capital is added even to a bare code, so "qaa" becomes "Qaa".
TEST(SettingsPageRows, LanguageIsNamedInItselfAndCapitalised) {
  const std::pair<const char*, const char*> cases[] = {
      {"en", "English"},       {"en-US", "English"}, {"fr", "Français"}, {"fr_CA", "Français"},
      {"de-DE", "Deutsch"},    {"", "English"},
      // A language the locale data has no name for reads as its code.
      {"qaa", "Qaa"},
  };
  for (const auto& [locale, name] : cases) EXPECT_EQ(SettingsPageRows::languageName(locale), name) << locale;
}

TEST(SettingsPageRows, OpenAtLoginReadsTheAppsService) {
  EXPECT_EQ(SettingsPageRows::openAtLoginText(ServiceStatus::enabled), "On");
  EXPECT_EQ(SettingsPageRows::openAtLoginText(ServiceStatus::requiresApproval), "Waiting for your approval");
  EXPECT_EQ(SettingsPageRows::openAtLoginText(ServiceStatus::notRegistered), "Off");
  // A service that can't be found reads like one that isn't registered.
  EXPECT_EQ(SettingsPageRows::openAtLoginText(ServiceStatus::notFound), "Off");
}

TEST(SettingsPageRows, AgentsSplitInOrderAndCountedInPlainDigits) {
  using Status = SettingsAgent::Status;
  // The rows arrive with their statuses mixed, so each list shows that it keeps the given order.
  // Unreadable and needsReconnect belong with the connected ones, which is why d and f follow b.
  std::vector<SettingsAgent> agents;
  const std::pair<const char*, Status> rows[] = {
      {"a", Status::notInstalled}, {"b", Status::connected},    {"c", Status::notConnected},
      {"d", Status::unreadable},   {"e", Status::notConnected}, {"f", Status::needsReconnect}};
  for (const auto& [agent, status] : rows) {
    SettingsAgent row;
    row.agent = agent;
    row.status = status;
    agents.push_back(row);
  }
  const auto lists = SettingsPageRows::agentLists(agents);
  const auto names = [](const std::vector<SettingsAgent>& list) {
    std::vector<std::string> out;
    for (const auto& agent : list) out.push_back(agent.agent);
    return out;
  };
  EXPECT_THAT(names(lists.connected), ElementsAre("b", "d", "f"));
  EXPECT_THAT(names(lists.found), ElementsAre("c", "e"));
  EXPECT_THAT(names(lists.notInstalled), ElementsAre("a"));
  // A number formatted for the locale could read 12,345; the header must keep the digits together.
  EXPECT_EQ(SettingsPageRows::countHeader("Found on this Mac", 12345), "Found on this Mac (12345)");
}

}  // namespace
}  // namespace velmo
