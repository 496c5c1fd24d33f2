// The bridge's conversation snapshots and start capabilities against the real velmod:
// velmo-bridge writes them into the cloud database, and velmo-phone-sim opens them as the phone
// would.

#include "tests/cli/RunProgram.h"
#include "tests/e2e/BridgeProcess.h"
#include "tests/e2e/RunningHub.h"
#include "VelmoShared/Coding/Hex.h"
#include "VelmoShared/Crypto/Crypto.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace velmo::testing {
namespace {

using ::testing::Contains;
using ::testing::ContainsRegex;
using ::testing::Not;

// The first 24 hex digits of SHA-256 of the text, as the phone names a record.
std::string hashed(const std::string& text) {
  const auto digest = Crypto::sha256(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  return Hex::lower(digest).substr(0, 24);
}

bool holds(const std::vector<std::string>& lines, const std::string& wanted) {
  return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

TEST(BridgeConversations, AChangedConversationGetsASnapshotAndTheMacItsStartCapabilities) {
  VELMO_REQUIRE_CLOUD_CONTAINER();
  std::string keyID;
  RunningHub hub({}, [&keyID](const std::filesystem::path& home) {
    writeFile(home / "messaging.json", R"({"allowed":{"claude":true}})");
    keyID = pairPhone(home, "Probe");
  });
  const std::string macID = contents(hub.home() / "mac-id").substr(0, 8);
  const PhoneSim phone{hub.home(), hub.home() / "cloud.sqlite"};
  // Without a display, as on a machine without a desktop.
  auto bridge = startBridge(hub.home(), hub.port(), {{"DISPLAY", ""}});

  // Remote start is off until the user turns it on: no folders go out.
  const std::regex published("start settings published: enabled=false agents=[0-9]+ folders=0");
  const auto caps = awaitMessages(hub.home(), [&](const auto& lines) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return std::regex_match(l, published); });
  });
  EXPECT_THAT(caps, Contains(::testing::MatchesRegex("start settings published: enabled=false agents=[0-9]+ folders=0")));
  const std::string capsName = "cap." + macID + "." + hashed("startcaps|" + macID);
  EXPECT_THAT(phone.await({"zone"}, [&](const auto& zone) { return holds(zone, capsName + " startcaps " + keyID); }),
              Contains(capsName + " startcaps " + keyID));
  const std::vector<std::string> capsOpened = phone.lines({"open", capsName});
  ASSERT_EQ(capsOpened.size(), 1u);
  const nlohmann::json capabilities = nlohmann::json::parse(capsOpened[0]);
  EXPECT_EQ(capabilities.at("macID"), macID);
  EXPECT_EQ(capabilities.at("options").at("enabled"), false);

  // More turns than a snapshot carries, in quick succession: one snapshot once they rest.
  for (int turn = 0; turn < 35; ++turn) {
    const ParsedResponse answered = hub.call(hub.hook(
        "claude", nlohmann::json{{"hook_event_name", "Stop"}, {"session_id", "s-1"},
                                 {"last_assistant_message", "answer " + std::to_string(turn)}}
                      .dump()));
    ASSERT_EQ(answered.status, 200) << answered.body;
  }
  const std::string snapshotName = "cnv." + macID + "." + hashed("claude|s-1");
  const auto saved = awaitMessages(hub.home(), has("snapshots: saved=1 waiting=0"));
  EXPECT_THAT(saved, Contains("snapshots: saved=1 waiting=0"));
  const std::vector<std::string> zone =
      phone.await({"zone"}, [&](const auto& lines) { return holds(lines, snapshotName + " convsnap " + keyID); });
  EXPECT_THAT(zone, Contains(snapshotName + " convsnap " + keyID));
  // Nobody can be at a machine without a display, as the hub's relay has it too: the finished
  // answer goes to the phone as a message record.
  const std::string messageName = "msg." + macID + "." + hashed("claude|s-1");
  EXPECT_THAT(phone.await({"zone"}, [&](const auto& lines) { return holds(lines, messageName + " message " + keyID); }),
              Contains(messageName + " message " + keyID));
  const auto lastText = [](const std::vector<std::string>& opened) -> std::string {
    if (opened.size() != 1) return "";
    return nlohmann::json::parse(opened[0]).at("messages").back().value("text", "");
  };
  EXPECT_EQ(lastText(phone.await({"open", messageName}, [&](const auto& o) { return lastText(o) == "answer 34"; })),
            "answer 34");

  const std::vector<std::string> opened = phone.lines({"open", snapshotName});
  ASSERT_EQ(opened.size(), 1u);
  const nlohmann::json snapshot = nlohmann::json::parse(opened[0]);
  EXPECT_EQ(snapshot.at("sessionID"), "s-1");
  ASSERT_EQ(snapshot.at("messages").size(), 30u);
  EXPECT_EQ(snapshot.at("messages").back().at("text"), "answer 34");

  // A message from the phone waits for the session: its delivery is what the phone's status
  // record shows.
  const ParsedResponse sent = hub.call(HTTPCall{"POST", "/v1/send", {hub.bearer(), "Content-Type: application/json"},
                                                R"({"agent":"claude","sessionID":"s-1","text":"from the phone"})"});
  ASSERT_EQ(sent.body, R"({"status":"queued"})");
  const std::string statusName = "mst." + macID + "." + hashed("claude|s-1");
  EXPECT_THAT(phone.await({"zone"}, [&](const auto& lines) { return holds(lines, statusName + " msgstatus " + keyID); }),
              Contains(statusName + " msgstatus " + keyID));
  // Received, then queued within the status interval: the later state follows by a flush.
  const auto deliveryOf = [](const std::vector<std::string>& opened) -> std::string {
    if (opened.size() != 1) return "";
    const nlohmann::json last = nlohmann::json::parse(opened[0]).at("messages").back();
    return last.contains("delivery") ? last["delivery"].value("state", "") : "";
  };
  const std::vector<std::string> statusOpened =
      phone.await({"open", statusName}, [&](const auto& opened) { return deliveryOf(opened) == "queued"; });
  ASSERT_EQ(deliveryOf(statusOpened), "queued");
  const nlohmann::json status = nlohmann::json::parse(statusOpened[0]);
  EXPECT_EQ(status.at("messages").size(), 5u);
  EXPECT_EQ(status.at("messages").back().at("text"), "from the phone");

  // A conversation the hub forgot leaves the zone at the bridge's next pass.
  const ParsedResponse forgotten = hub.call(HTTPCall{"DELETE", "/v1/conversations/claude/s-1", {hub.bearer()}, ""});
  EXPECT_EQ(forgotten.body, R"({"ok":true})");
  EXPECT_THAT(phone.await({"zone"}, [&](const auto& lines) { return !holds(lines, snapshotName + " convsnap " + keyID); }),
              Not(Contains(::testing::StartsWith("cnv."))));
  EXPECT_THAT(phone.lines({"zone"}), Not(Contains(::testing::StartsWith("mst."))));
  EXPECT_THAT(phone.lines({"zone"}), Not(Contains(::testing::StartsWith("msg."))));
  EXPECT_EQ(bridge->stop().status, 0) << bridge->standardError();
}

TEST(BridgeConversations, APhonePairedAfterARestartOfTheBridgeOpensTheSnapshotsItFoundCurrent) {
  VELMO_REQUIRE_CLOUD_CONTAINER();
  std::string firstKey;
  RunningHub hub({}, [&firstKey](const std::filesystem::path& home) { firstKey = pairPhone(home, "First"); });
  const std::string macID = contents(hub.home() / "mac-id").substr(0, 8);
  const std::string snapshotName = "cnv." + macID + "." + hashed("claude|s-1");
  const PhoneSim phone{hub.home(), hub.home() / "cloud.sqlite"};
  const ParsedResponse answered = hub.call(hub.hook(
      "claude", R"({"hook_event_name":"Stop","session_id":"s-1","last_assistant_message":"The build is fixed."})"));
  ASSERT_EQ(answered.status, 200) << answered.body;
  {
    auto earlier = startBridge(hub.home(), hub.port());
    ASSERT_THAT(awaitMessages(hub.home(), has("snapshots: saved=1 waiting=0")), Contains("snapshots: saved=1 waiting=0"));
    EXPECT_EQ(earlier->stop().status, 0);
  }

  // The bridge again: its first pass finds the snapshot current and leaves it. A test request
  // after its connection shows that pass is done once its record is saved.
  auto bridge = startBridge(hub.home(), hub.port());
  const auto connections = [](const std::vector<std::string>& lines) {
    return std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.starts_with("hub connected: "); });
  };
  ASSERT_EQ(connections(awaitMessages(hub.home(), [&](const auto& lines) { return connections(lines) == 2; })), 2);
  const ParsedResponse test = hub.call(HTTPCall{"POST", "/v1/test", {hub.bearer(), "Content-Type: application/json"},
                                                "{\"keyID\":\"" + firstKey + "\"}"});
  ASSERT_EQ(test.status, 200) << test.body;
  const auto synced = [](const std::vector<std::string>& lines) {
    return std::any_of(lines.begin(), lines.end(), [](const auto& l) { return l.starts_with("sync: saved=1 "); });
  };
  const auto afterRestart = awaitMessages(hub.home(), synced);
  ASSERT_TRUE(synced(afterRestart));
  EXPECT_EQ(count(afterRestart, "snapshots: saved=1 waiting=0"), 1) << "the snapshot was current";

  // A second phone: at the bridge's next pass its key opens the snapshot too.
  const std::string secondKey = pairPhone(hub.home(), "Second");
  const std::string bothKeys = std::min(firstKey, secondKey) + "," + std::max(firstKey, secondKey);
  EXPECT_THAT(phone.await({"zone"}, [&](const auto& zone) { return holds(zone, snapshotName + " convsnap " + bothKeys); }),
              Contains(snapshotName + " convsnap " + bothKeys));
  const ProgramRun opened = phone.run({"--key", secondKey, "open", snapshotName});
  ASSERT_EQ(opened.status, 0) << opened.err;
  EXPECT_EQ(nlohmann::json::parse(opened.out).at("messages").back().at("text"), "The build is fixed.");
  EXPECT_EQ(bridge->stop().status, 0) << bridge->standardError();
}

TEST(BridgeConversations, OpenRefusesWhatIsNotAConversationOrCapabilitiesRecord) {
  VELMO_REQUIRE_CLOUD_CONTAINER();
  TemporaryHome home;
  const PhoneSim phone{home.home(), home.home() / "cloud.sqlite"};
  EXPECT_EQ(phone.run({"open"}).status, 2);
  const ProgramRun missing = phone.run({"open", "cnv.0123abcd.000000000000000000000000"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.err, ContainsRegex("^velmo-phone-sim: "));
}

}  // namespace
}  // namespace velmo::testing
