// The diagnostics text for support: its lines in order, the words of every state, counts in
// plain digits, and the same text whatever the language.

#include "Platform/System/SystemVersion.h"
#include "VelmoMacUI/Settings/SettingsDiagnostics.h"
#include "VelmoShared/Localization/Localizer.h"
#include "VelmoShared/Settings/RelaySettings.h"
#include "VelmoShared/Start/StartSettings.h"

#include <gmock/gmock.h>

namespace velmo::testing {
namespace {

using Status = SettingsAgent::Status;

// Sets just what an agent's line in the text shows, its identifier and its status; the rest keeps
// its defaults.
SettingsAgent agent(std::string id, Status status) {
  SettingsAgent out;
  out.agent = std::move(id);
  out.status = status;
  return out;
}

// The folders get distinct paths, project0, project1 and so on, but only their number reaches the
// text.
StartSettings start(bool enabled, std::size_t folders) {
  StartSettings out;
  out.enabled = enabled;
  for (std::size_t i = 0; i < folders; ++i) out.folders.push_back("/home/u/project" + std::to_string(i));
  return out;
}

// Every input as the first case of the table has it; each case changes what it is about.
struct Inputs {
  std::string version = "1.3 (42)";
  std::string system = "Linux 6.1.0";
  HubStatus hub = HubStatus::online;
  // Any date will do: the line says "synced" without a time.
  BridgeStatus bridge = BridgeStatus::synced(Date{});
  std::int64_t pairings = 1;
  RelaySettings relay{RelaySettings::When::away, 120};
  StartSettings startSettings = start(true, 2);
  ServiceStatus service = ServiceStatus::enabled;
  std::vector<SettingsAgent> agents{agent("claude", Status::connected), agent("codex", Status::notConnected)};

  // Builds the text anew from the current fields, so a case can change a field first and then call
  // it.
  std::string text() const {
    return SettingsDiagnostics::text(version, system, hub, bridge, pairings, relay, startSettings, service, agents);
  }
};

// Splits the text at its line feeds. A closing line feed ends the last line and adds no empty one:
// "a\nb\n" gives "a" and "b". Empty text gives no lines at all.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) {
      // The mark makes a missing final line feed visible: "a\nb" gives "b<no line feed>", which
      // matches no expected line.
      out.push_back(text.substr(at) + "<no line feed>");
      break;
    }
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

TEST(SettingsDiagnostics, TheWholeTextLineByLine) {
  EXPECT_EQ(Inputs{}.text(),
            "Velmo Dassik 1.3 (42)\n"
            "Linux 6.1.0\n"
            "hub: running, service enabled\n"
            "icloud: synced\n"
            "paired devices: 1\n"
            "send requests: away after 120 s\n"
            "start from iPhone: on, 2 folders\n"
            "agents:\n"
            "  claude: connected\n"
            "  codex: not connected\n");
  Inputs none;
  // The heading stays when there are no agents, and the text still ends with a line feed.
  none.agents.clear();
  EXPECT_EQ(lines(none.text()).back(), "agents:");
  EXPECT_EQ(none.text().back(), '\n');
}

TEST(SettingsDiagnostics, TheLineOfEachState) {
  struct Case {
    const char* about;
    // A plain function pointer is enough, because the lambdas capture nothing and change only the
    // inputs they are given.
    void (*change)(Inputs&);
    std::size_t line;
    const char* expected;
  };
  // Each row touches one line of the text. The hub line joins two independent states, the hub's
  // and the service's, so the first two rows change both. A failure's text is appended as it is,
  // which leaves a trailing space when it is empty. Exactly one folder takes the singular, zero
  // takes the plural, and switched off hides the count.
  const Case cases[] = {
      {"hub connecting, never registered",
       [](Inputs& in) { in.hub = HubStatus::connecting; in.service = ServiceStatus::notRegistered; }, 2,
       "hub: connecting, service not registered"},
      {"hub stopped, waiting for approval",
       [](Inputs& in) { in.hub = HubStatus::offline; in.service = ServiceStatus::requiresApproval; }, 2,
       "hub: stopped, service waiting for approval"},
      {"service not found", [](Inputs& in) { in.service = ServiceStatus::notFound; }, 2,
       "hub: running, service not found"},
      {"failed with its text as it is", [](Inputs& in) { in.bridge = BridgeStatus::failed("CKErrorDomain 9"); }, 3,
       "icloud: failed CKErrorDomain 9"},
      {"failed with no text", [](Inputs& in) { in.bridge = BridgeStatus::failed(""); }, 3, "icloud: failed "},
      {"starting", [](Inputs& in) { in.bridge = BridgeStatus::starting(); }, 3, "icloud: starting"},
      {"waiting", [](Inputs& in) { in.bridge = BridgeStatus::waitingForHub(); }, 3, "icloud: waiting for the hub"},
      {"many devices, no grouping", [](Inputs& in) { in.pairings = 12345; }, 4, "paired devices: 12345"},
      {"always", [](Inputs& in) { in.relay = RelaySettings::always(); }, 5, "send requests: always"},
      {"seconds, not minutes", [](Inputs& in) { in.relay = RelaySettings(RelaySettings::When::away, 900); }, 5,
       "send requests: away after 900 s"},
      {"no folders", [](Inputs& in) { in.startSettings = start(true, 0); }, 6, "start from iPhone: on, 0 folders"},
      {"one folder", [](Inputs& in) { in.startSettings = start(true, 1); }, 6, "start from iPhone: on, 1 folder"},
      {"off whatever its folders", [](Inputs& in) { in.startSettings = start(false, 3); }, 6,
       "start from iPhone: off"},
  };
  for (const auto& c : cases) {
    // Fresh inputs for each case, so that one case's change does not carry over into the next.
    Inputs in;
    c.change(in);
    const auto got = lines(in.text());
    // Has to stop the test and not just note a failure, since the next check would otherwise read
    // past the end of the vector.
    ASSERT_GT(got.size(), c.line) << c.about;
    EXPECT_EQ(got[c.line], c.expected) << c.about;
  }
}

// Agents keep the order they were given in and appear under their identifiers, prefix and capitals
// included, not under their display names.
TEST(SettingsDiagnostics, AgentsByTheirStoredIdentifiers) {
  Inputs in;
  in.agents = {agent("mcp:Zed", Status::needsReconnect), agent("gemini", Status::notInstalled),
               agent("cursor", Status::unreadable)};
  // The agents come last, so the final four lines are the heading and these three.
  const auto got = lines(in.text());
  EXPECT_THAT(std::vector(got.end() - 4, got.end()),
              ::testing::ElementsAre("agents:", "  mcp:Zed: needs reconnect", "  gemini: not installed",
                                     "  cursor: unreadable settings"));
}

TEST(SettingsDiagnostics, TheSameInEveryLanguage) {
  const std::string english = Inputs{}.text();
  // The same inputs have to give the same text twice; only then can a difference below be put down
  // to the language.
  EXPECT_EQ(Inputs{}.text(), english);
  Localizer::setLanguage("de");
  const std::string german = Inputs{}.text();
  // The language is set for the whole process, so it is put back before the test ends; other tests
  // would otherwise run in German.
  Localizer::setLanguage(std::nullopt);
  EXPECT_EQ(german, english);
}

TEST(SettingsDiagnostics, TheSystemLineWritesAllThreeNumbers) {
  EXPECT_EQ(SettingsDiagnostics::systemLine({6, 1, 0}), "Linux 6.1.0");
  // A release with no third number gets 0, and the suffix is dropped: "6.12-rc1" reads as 6, 12,
  // 0.
  EXPECT_EQ(SettingsDiagnostics::systemLine(SystemVersion::fromRelease("6.12-rc1")), "Linux 6.12.0");
}

}  // namespace
}  // namespace velmo::testing
