// The rows of Settings: what an agent row, a device row and the start rows show for the setup
// model's and the main model's state, and where a click on an agent's switch goes.

#include "VelmoMacUI/MenuBar/MacL10n.h"
#include "VelmoMacUI/Settings/SettingsAgentRow.h"
#include "VelmoMacUI/Settings/SettingsDeviceRow.h"
#include "VelmoMacUI/Settings/SettingsStartRow.h"
#include "VelmoMacUI/Setup/SetupModel.h"
#include "tests/VelmoMacUI/SetupTesting.h"

#include <gmock/gmock.h>

namespace velmo::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using Area = SettingsAgentRow::SwitchArea;
using Dot = SettingsAgentRow::Dot;
using Status = SettingsAgent::Status;

// The user's language and zone come only from what a test sets.
ScopedEnvironment english(const char* locale = "en_US.UTF-8") {
  // LC_ALL outranks the other LC_ variables and LANG, and gettext puts LANGUAGE above even that,
  // so it is cleared too. The fixed zone makes clock times such as 14:05 come out alike on every
  // machine. Callers hold the result in a local for the whole test.
  return {{"LANGUAGE", nullptr}, {"LC_ALL", locale}, {"LC_MESSAGES", nullptr},
          {"LC_TIME", nullptr},  {"LANG", nullptr},  {"TZ", "UTC"}};
}

// Returns a copy, so a test may change the row without touching the model.
SettingsAgent rowOf(const SetupModel& model, std::string_view agent) {
  for (const auto& row : model.settingsAgents()) {
    if (row.agent == agent) return row;
  }
  // This failure doesn't stop the test: the caller goes on with an empty row, so further
  // mismatches for the same agent may follow from this one.
  ADD_FAILURE() << "no row for " << agent;
  return {};
}

// Every agent in one of the states its row can be in.
SetupModel::Fixture everyState() {
  using Link = AgentLink;
  // The gaps matter as much as the entries. Qwen is installed without a link, which makes it
  // notConnected, and amp appears nowhere, which makes it notInstalled. Claude and codex carry the
  // same needsUpdate flag but end up with different switch areas.
  return {.agents = {{"claude", {.link = Link::connected, .installed = true, .needsUpdate = true}},
                     {"hermes", {.link = Link::connected, .installed = true}},
                     {"codex", {.link = Link::connected, .installed = true, .needsUpdate = true}},
                     {"gemini", {.link = Link::connected, .installed = true}},
                     {"cursor", {.link = Link::connected, .installed = true}},
                     {"antigravity", {.link = Link::unreadable, .installed = true}}},
          .userHome = "/home/ann",
          .hookLinks = {{HookAgent::copilot, AgentLink::connected},
                        {HookAgent::droid, AgentLink::connected},
                        {HookAgent::grok, AgentLink::connected},
                        {HookAgent::kiro, AgentLink::connected},
                        {HookAgent::devin, AgentLink::connected}},
          .hookInstalled = {HookAgent::copilot, HookAgent::droid, HookAgent::grok, HookAgent::kiro, HookAgent::devin,
                            HookAgent::qwen}};
}

// The model turns links and flags into a row, and the functions under test work from that row or
// its status alone. So each case first pins the status, then what is derived from it; a wrong
// status explains the mismatches after it.
TEST(SettingsAgentRow, StatusDotSwitchAreaAndButtonsFollowTheRow) {
  const auto environment = english();
  const auto model = SetupModel::fixture(everyState());
  struct Case {
    std::string agent;
    Status status;
    Dot dot;
    Area area;
    std::string update;  // empty: no update button
    bool file;
  };
  const Case cases[] = {
      // Outdated entries: claude keeps its switch and updates; codex reconnects, and only notes.
      {"claude", Status::needsReconnect, Dot::orange, Area::messages, "Update…", true},
      {"codex", Status::needsReconnect, Dot::orange, Area::reconnectNote, "Reconnect…", true},
      {"cursor", Status::connected, Dot::green, Area::messages, "", true},
      {"hermes", Status::connected, Dot::green, Area::messages, "", true},
      {"gemini", Status::connected, Dot::green, Area::none, "", true},
      {"antigravity", Status::unreadable, Dot::orange, Area::none, "", true},
      {"copilot", Status::connected, Dot::green, Area::readOnlyPass, "", true},
      {"droid", Status::connected, Dot::green, Area::readOnlyPass, "", true},
      {"grok", Status::connected, Dot::green, Area::readOnlyPass, "", true},
      {"kiro", Status::connected, Dot::green, Area::none, "", true},
      {"devin", Status::connected, Dot::green, Area::none, "", true},
      {"qwen", Status::notConnected, Dot::dimmed, Area::none, "", true},
      {"amp", Status::notInstalled, Dot::dimmed, Area::none, "", false},
  };
  for (const auto& c : cases) {
    const SettingsAgent row = rowOf(*model, c.agent);
    EXPECT_EQ(row.status, c.status) << c.agent;
    EXPECT_EQ(SettingsAgentRow::dot(row.status), c.dot) << c.agent;
    EXPECT_EQ(SettingsAgentRow::switchArea(row), c.area) << c.agent;
    // The title is asked for just when the row offers an update; an empty string stands for no
    // button.
    EXPECT_EQ(row.update ? SettingsAgentRow::updateTitle(row) : "", c.update) << c.agent;
    EXPECT_EQ(SettingsAgentRow::showsFile(row.status), c.file) << c.agent;
  }
  // Reconnected, codex gets its messages switch back; a read-only agent needing an update keeps its.
  auto fixture = everyState();
  // Clearing the flag in a copied fixture and building a second model changes nothing else, so the
  // move from reconnectNote to messages comes from needsUpdate alone.
  fixture.agents["codex"].needsUpdate = false;
  EXPECT_EQ(SettingsAgentRow::switchArea(rowOf(*SetupModel::fixture(fixture), "codex")), Area::messages);
  SettingsAgent stale = rowOf(*model, "copilot");
  // The fixture gives copilot no pending update, so the status is set by hand on the copied row.
  stale.status = Status::needsReconnect;
  EXPECT_EQ(SettingsAgentRow::switchArea(stale), Area::readOnlyPass);
}

TEST(SettingsAgentRow, ReadsAsNameAndStatus) {
  const auto environment = english();
  const auto model = SetupModel::fixture(everyState());
  const SettingsAgent codex = rowOf(*model, "codex");
  EXPECT_EQ(SettingsAgentRow::accessibleLabel(codex), "Codex, Needs reconnect");
  EXPECT_EQ(SettingsAgentRow::reconnectNote(codex), "Reconnect Codex to enable messages");
  // The letter is taken after the "mcp:" prefix; otherwise every such agent would show an m.
  EXPECT_EQ(SettingsAgentRow::letter(SettingsAgent{.agent = "mcp:notes"}), "n");
  // The first user-perceived character, not the first byte.
  EXPECT_EQ(SettingsAgentRow::letter(SettingsAgent{.agent = "mcp:\u00e9t\u00e9"}), "\u00e9");
  // Here the character is two code points, an e and a combining accent, three bytes in UTF-8, and
  // all of them must come back. The precomposed form above is one code point of two bytes.
  EXPECT_EQ(SettingsAgentRow::letter(SettingsAgent{.agent = "mcp:e\u0301t\u00e9"}), "e\u0301");
}

// A switch shows the stored value; on only asks, off writes at once; both ignored while busy
// and on rows that have no switch.
TEST(SettingsAgentRow, SwitchesAskToTurnOnAndWriteOffAtOnce) {
  const auto environment = english();
  TemporaryHome home;
  auto fixture = everyState();
  // Turning a switch off writes real files, so the made-up home of the fixture gives way to a
  // temporary one.
  fixture.userHome = home.path();
  fixture.messagesAllowed = {{"cursor", true}};
  fixture.readOnlyPass = ReadOnlyPassSettings{.enabled = {{"grok", true}}};
  const auto model = SetupModel::fixture(fixture);
  const fs::path velmo = home.path() / ".velmo";

  // Claude and copilot have no stored entry, and no entry counts as off. Cursor's value comes from
  // the messages setting and grok's from the read-only pass, so one function reads either store,
  // depending on the row.
  EXPECT_FALSE(SettingsAgentRow::switchOn(rowOf(*model, "claude"), *model));
  EXPECT_TRUE(SettingsAgentRow::switchOn(rowOf(*model, "cursor"), *model));
  EXPECT_TRUE(SettingsAgentRow::switchOn(rowOf(*model, "grok"), *model));
  EXPECT_FALSE(SettingsAgentRow::switchOn(rowOf(*model, "copilot"), *model));

  // Turning on leaves an action waiting in the model. The messages switch and the read-only switch
  // lead to different kinds of action, each naming its agent.
  SettingsAgentRow::setSwitch(rowOf(*model, "claude"), *model, true);
  EXPECT_EQ(model->confirming(), SetupAction::with(SetupAction::Kind::allowMessages, "claude"));
  // While the question is open the switch must still show the stored value, not the one asked for.
  EXPECT_FALSE(SettingsAgentRow::switchOn(rowOf(*model, "claude"), *model));
  model->cancel();
  SettingsAgentRow::setSwitch(rowOf(*model, "copilot"), *model, true);
  EXPECT_EQ(model->confirming(), SetupAction::with(SetupAction::Kind::allowReadOnlyPass, HookAgent::copilot));
  model->cancel();
  // Neither asking nor cancelling may leave a file behind. The missing read-only file also matters
  // below, where grok's entry has to be its whole content.
  EXPECT_FALSE(fs::exists(velmo / "messaging.json"));
  EXPECT_FALSE(fs::exists(velmo / "readonly-pass.json"));

  SettingsAgentRow::setSwitch(rowOf(*model, "grok"), *model, false);
  EXPECT_EQ(model->confirming(), std::nullopt);
  // Off is stored as an explicit false rather than by removing the key. Both sides are parsed, so
  // spacing and key order don't count.
  EXPECT_EQ(nlohmann::json::parse(readText(velmo / "readonly-pass.json")),
            nlohmann::json::parse(R"({"enabled":{"grok":false}})"));
  EXPECT_FALSE(SettingsAgentRow::switchOn(rowOf(*model, "grok"), *model));

  // The reconnect note and the rows without a switch take no click.
  SettingsAgentRow::setSwitch(rowOf(*model, "codex"), *model, true);
  SettingsAgentRow::setSwitch(rowOf(*model, "kiro"), *model, true);
  EXPECT_EQ(model->confirming(), std::nullopt);

  auto busyFixture = fixture;
  busyFixture.busy = true;
  const auto busy = SetupModel::fixture(busyFixture);
  // Both switches would act if the model were free: cursor is on, so turning it off would write at
  // once, and claude is off, so turning it on would ask.
  SettingsAgentRow::setSwitch(rowOf(*busy, "cursor"), *busy, false);
  SettingsAgentRow::setSwitch(rowOf(*busy, "claude"), *busy, true);
  EXPECT_EQ(busy->confirming(), std::nullopt);
  // The busy model shares the home used above, where this file was never made, so its absence
  // shows that cursor's click was dropped.
  EXPECT_FALSE(fs::exists(velmo / "messaging.json"));
}

TEST(SettingsDeviceRow, NamesWithIPadGetTheIPadSymbol) {
  // Case and accents are ignored: "ÍPàd" still reads as ipad, while "iÀd" lacks the p and does
  // not. The word may stand anywhere in the name, as in "iPadOS test". A name without it gets the
  // iphone symbol, even "Tablet".
  const std::pair<std::string, std::string> cases[] = {
      {"Work iPad", "ipad"}, {"IPAD", "ipad"},       {"IPAD mini", "ipad"},        {"iPadOS test", "ipad"},
      {"i\u00c0d", "iphone"}, {"\u00cdP\u00e0d", "ipad"}, {"Tablet", "iphone"}, {"iPhone 15", "iphone"},
  };
  for (const auto& [name, symbol] : cases) EXPECT_EQ(SettingsDeviceRow::symbol(name), symbol) << name;
}

TEST(SettingsDeviceRow, StatusLinesOfEveryTestState) {
  // The British locale gives the 24-hour clock and puts the day before the month, which the
  // expected texts below rely on.
  const auto environment = english("en_GB.UTF-8");
  const Date at1405 = Date(1'715'004'300s);  // 2024-05-06 14:05:00 UTC
  using Colour = SettingsDeviceRow::StatusLine::Colour;
  using Line = SettingsDeviceRow::StatusLine;
  // The channel adds its name after a dot, and an answer without a channel ends at the time. The
  // waiting state also carries a second time, ten minutes later, that the line doesn't show.
  const std::pair<PhoneTestState, std::optional<Line>> cases[] = {
      {PhoneTestState::idle(), std::nullopt},
      {PhoneTestState::sending(), Line{"Sending…", "paperplane", Colour::secondary}},
      {PhoneTestState::waiting("t1", at1405, at1405 + 10min), Line{"Sent at 14:05, waiting…", "paperplane", Colour::secondary}},
      {PhoneTestState::received(at1405, VelmoAnswer::Channel::lan),
       Line{"Received at 14:05 · Wi-Fi", "checkmark.circle.fill", Colour::green}},
      {PhoneTestState::received(at1405, VelmoAnswer::Channel::icloud),
       Line{"Received at 14:05 · iCloud", "checkmark.circle.fill", Colour::green}},
      {PhoneTestState::received(at1405, std::nullopt), Line{"Received at 14:05", "checkmark.circle.fill", Colour::green}},
      {PhoneTestState::noAnswer(), Line{"No answer", "exclamationmark.triangle", Colour::orange}},
      {PhoneTestState::notSent(), Line{"Not sent: is the hub running?", "exclamationmark.triangle", Colour::orange}},
  };
  // The index tells which kind of state failed; the three received cases share one, so the texts
  // have to tell them apart.
  for (const auto& [state, line] : cases) EXPECT_EQ(SettingsDeviceRow::statusLine(state), line) << state.value.index();
  EXPECT_EQ(SettingsDeviceRow::testHelp("Ann’s iPhone"), "Send a test notification to “Ann’s iPhone”");
  EXPECT_EQ(SettingsDeviceRow::pairingDate(at1405), "6 May 2024");
}

TEST(SettingsStartRow, ShowsFoldersSuggestionsAndNotesOnlyWhileAllowed) {
  const SetupPaths paths("/home/ann");
  const std::vector<std::string> eight = {"/home/ann/a", "/home/ann/b", "/home/ann/c", "/home/ann/d",
                                          "/home/ann/e", "/home/ann/f", "/home/ann/g", "/srv/h"};
  const std::vector<std::string> folders = {"/home/ann/code/velmo", "/srv/work"};

  // Off: nothing but the off hint, whatever is stored.
  EXPECT_EQ(SettingsStartRow::layout(StartSettings(false, folders), eight, paths), SettingsStartRow::Layout{});

  const auto empty = SettingsStartRow::layout(StartSettings(true, {}), {}, paths);
  EXPECT_TRUE(empty.enabled);
  // The note belongs to the state where starting is allowed but no folder is chosen; with two
  // folders below it goes away.
  EXPECT_TRUE(empty.noFolderNote);
  EXPECT_TRUE(empty.folders.empty());

  const auto full = SettingsStartRow::layout(StartSettings(true, folders), eight, paths);
  EXPECT_FALSE(full.noFolderNote);
  using F = SettingsStartRow::Folder;
  // Each folder keeps its full path beside a short name and a display path. Below the home the
  // display path starts with a tilde; /srv/work lies outside and stays as it is.
  EXPECT_THAT(full.folders, ElementsAre(F{"/home/ann/code/velmo", "velmo", "~/code/velmo"}, F{"/srv/work", "work", "/srv/work"}));
  // Eight are offered and the first six kept, so g and /srv/h drop out and f is last. The check
  // has to stop the test on failure, as front and back of an empty vector are undefined.
  ASSERT_EQ(full.suggestions.size(), 6u);
  EXPECT_EQ(full.suggestions.front(), (F{"/home/ann/a", "a", "~/a"}));
  EXPECT_EQ(full.suggestions.back().path, "/home/ann/f");

  // The home itself shortens to a bare tilde but is still named by its last part.
  EXPECT_EQ(SettingsStartRow::folder("/home/ann", paths), (F{"/home/ann", "ann", "~"}));
  // The root has no last part, so its name falls back to the path rather than being empty.
  EXPECT_EQ(SettingsStartRow::folder("/", paths).name, "/");
}

}  // namespace
}  // namespace velmo::testing
