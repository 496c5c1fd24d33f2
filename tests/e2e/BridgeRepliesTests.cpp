// A phone's answers through the cloud zone, end to end: velmod, velmo-bridge beside it and
// velmo-phone-sim writing the phone's reply records, with a held `velmo hook`.

#include "tests/cli/RunProgram.h"
#include "tests/e2e/BridgeProcess.h"
#include "tests/e2e/RunningHub.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <sstream>

namespace velmo::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

const std::string allowReply =
    R"({"hookSpecificOutput":{"decision":{"behavior":"allow"},"hookEventName":"PermissionRequest"}})";

// The hub with one paired phone that it always asks, the bridge beside it, and the phone.
struct BridgeRepliesTest : ::testing::Test {
  void SetUp() override {
    VELMO_REQUIRE_CLOUD_CONTAINER();
    hub = std::make_unique<RunningHub>(std::vector<std::string>{}, [this](const std::filesystem::path& home) {
      keyID = pairPhone(home, "Probe");
      writeFile(home / "relay.json", R"({"awayAfterSeconds":120,"relayWhen":"always"})");
    });
    bearer = hub->bearer();
    macID = contents(hub->home() / "mac-id");
    while (!macID.empty() && macID.back() == '\n') macID.pop_back();
    phone = PhoneSim{hub->home(), hub->home() / "cloud.sqlite"};
    bridge = startBridge(hub->home(), hub->port());
    ASSERT_TRUE(has("hub connected: pending=0")(awaitMessages(hub->home(), has("hub connected: pending=0"))));
  }
  void TearDown() override {
    if (bridge) {
      EXPECT_EQ(bridge->stop().status, 0) << bridge->standardError();
    }
  }

  std::vector<std::string> log() const { return messages(hub->home()); }
  // Waits for the message among those logged after the first `after`.
  bool logged(const std::string& message, std::size_t after) const {
    const auto later = [&](const std::vector<std::string>& lines) {
      return lines.size() > after && std::find(lines.begin() + static_cast<std::ptrdiff_t>(after), lines.end(), message) != lines.end();
    };
    const bool found = later(awaitMessages(hub->home(), later));
    EXPECT_TRUE(found) << "no \"" << message << "\" in:\n" << contents(hub->home() / "bridge.log");
    return found;
  }

  nlohmann::json requests() const {
    const ParsedResponse listed = hub->call(HTTPCall{"GET", "/v1/requests", {bearer}, ""});
    EXPECT_EQ(listed.status, 200);
    return nlohmann::json::parse(listed.body);
  }
  // The id of the one pending request, once its record is in the zone.
  std::string awaitPublished() const {
    const auto pendingID = [this] {
      for (const auto& request : requests()) {
        if (request["state"] == "pending") return request["id"].get<std::string>();
      }
      return std::string();
    };
    const std::string id = awaitReading<std::string>(pendingID, [](const std::string& id) { return !id.empty(); });
    const auto published = [&](const std::vector<std::string>& zone) {
      return std::any_of(zone.begin(), zone.end(), [&](const std::string& line) { return line.starts_with("req." + macID + "." + id + " "); });
    };
    EXPECT_TRUE(published(phone.await({"zone"}, published))) << id;
    return id;
  }
  std::string testRequest() const {
    const ParsedResponse created =
        hub->call(HTTPCall{"POST", "/v1/test", {bearer, "Content-Type: application/json"}, R"({"keyID":")" + keyID + R"("})"});
    EXPECT_EQ(created.status, 200) << created.body;
    return nlohmann::json::parse(created.body)["id"];
  }
  std::unique_ptr<Program> heldHook() const {
    return std::make_unique<Program>(
        velmoPath(), velmoInput({"hook", "claude", "--wait", "60"},
                                {{"VELMO_HOME", hub->home().string()}, {"VELMO_PORT", std::to_string(hub->port())}},
                                permissionHook));
  }
  void write(std::vector<std::string> arguments, std::string input = "") const {
    const ProgramRun run = phone.run(std::move(arguments), std::move(input));
    EXPECT_EQ(run.status, 0) << run.err;
  }
  // The zone's request and reply records.
  std::vector<std::string> exchanged() const {
    std::vector<std::string> out;
    for (const std::string& line : phone.lines({"zone"})) {
      if (line.starts_with("req.") || line.starts_with("ans.")) out.push_back(line);
    }
    return out;
  }

  std::unique_ptr<RunningHub> hub;
  std::unique_ptr<HubProcess> bridge;
  PhoneSim phone;
  std::string keyID, macID, bearer;
};

TEST_F(BridgeRepliesTest, APhonesAnswerReachesAHeldHookAndBothRecordsGo) {
  auto hook = heldHook();
  const std::string id = awaitPublished();
  const std::size_t before = log().size();
  write({"answer", id, "allow"});

  const ProgramRun run = hook->finish();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, allowReply);
  ASSERT_TRUE(logged("replies applied=1 dropped=0 ignored=0 failed=0", before));
  ASSERT_TRUE(logged("sync: saved=0 deleted=1 published=0 left=0", before));
  EXPECT_THAT(exchanged(), IsEmpty());
}

// The peak of the process's resident memory, in bytes; 0 when unknown.
std::size_t peakResidentBytes(pid_t pid) {
  std::istringstream status(contents("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

// A reply record of this Mac with a 64 MiB sealed field, written into the file by another
// program, is never read into the bridge: it is skipped, and the next answer is carried out.
TEST_F(BridgeRepliesTest, AReplyWithAHugeFieldIsSkippedUnreadAndTheNextOneApplies) {
  constexpr std::size_t huge = 64u << 20;
  auto hook = heldHook();
  const std::string id = awaitPublished();
  const std::string name = "ans." + macID + "." + id + "." + std::string(32, 'a');
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2((hub->home() / "cloud.sqlite").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  sqlite3_busy_timeout(db, 10'000);
  const std::string sql =
      "BEGIN IMMEDIATE;"
      "INSERT INTO records SELECT 'velmo', '" + name + "', 'VelmoReply', max(change) + 1, 0 FROM records;"
      "UPDATE zones SET lastChange = (SELECT max(change) FROM records);"
      "INSERT INTO fields VALUES ('velmo', '" + name + "', 'keyID', 0, '" + keyID + "'),"
      "  ('velmo', '" + name + "', 'sealed', 2, zeroblob(" + std::to_string(huge) + "));"
      "COMMIT;";
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);

  const std::size_t before = log().size();
  write({"answer", id, "allow"});
  const ProgramRun run = hook->finish();
  EXPECT_EQ(run.out, allowReply);
  ASSERT_TRUE(logged("replies applied=1 dropped=0 ignored=0 failed=0", before));
  EXPECT_LT(peakResidentBytes(bridge->pid()), huge);
  // Skipped, not judged: it stays where it is.
  ASSERT_EQ(sqlite3_open_v2((hub->home() / "cloud.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* left = nullptr;
  sqlite3_prepare_v2(db, ("SELECT deleted FROM records WHERE name = '" + name + "'").c_str(), -1, &left, nullptr);
  EXPECT_EQ(sqlite3_step(left), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(left, 0), 0);
  sqlite3_finalize(left);
  sqlite3_close(db);
}

TEST_F(BridgeRepliesTest, AnAnswerTheHubCouldNotTakeWaitsInTheZoneUntilItCan) {
  auto hook = heldHook();
  const std::string id = awaitPublished();
  std::filesystem::rename(hub->home() / "token", hub->home() / "token.off");
  std::size_t before = log().size();
  write({"answer", id, "allow"});
  ASSERT_TRUE(logged("replies applied=0 dropped=0 ignored=0 failed=1", before));
  EXPECT_THAT(exchanged(), Contains(StartsWith("ans." + macID + "." + id + ".")));

  before = log().size();
  std::filesystem::rename(hub->home() / "token.off", hub->home() / "token");
  ASSERT_TRUE(logged("replies applied=1 dropped=0 ignored=0 failed=0", before));
  const ProgramRun run = hook->finish();
  EXPECT_EQ(run.out, allowReply);
  ASSERT_TRUE(logged("sync: saved=0 deleted=1 published=0 left=0", before));
  EXPECT_THAT(exchanged(), IsEmpty());
}

TEST_F(BridgeRepliesTest, AcksReplaysStaleAnswersAndOtherMacsAnswers) {
  // An acknowledged test request shows the channel it came through.
  const std::string acked = testRequest();
  ASSERT_EQ(awaitPublished(), acked);
  std::size_t before = log().size();
  write({"answer", acked, "ack"});
  ASSERT_TRUE(logged("replies applied=1 dropped=0 ignored=0 failed=0", before));
  EXPECT_THAT(requests(), Contains(AllOf(::testing::ResultOf([](const nlohmann::json& r) { return r["id"]; }, acked),
                                         ::testing::ResultOf([](const nlohmann::json& r) { return r["answer"]; },
                                                             nlohmann::json::parse(R"({"decision":"ack","via":"icloud"})")))));

  // One run: a valid ack, its rid again under another request's name, and a stale one.
  const std::string id = testRequest();
  ASSERT_EQ(awaitPublished(), id);
  const std::string rid(32, 'a');
  const std::string other = id.substr(0, id.size() - 1) + (id.back() == '0' ? '1' : '0');
  before = log().size();
  write({"lines"}, "answer " + id + " ack --rid " + rid + "\n" + "answer " + other + " ack --rid " + rid + "\n" +
                       "answer " + id + " ack --ts-offset -181\n");
  ASSERT_TRUE(logged("replies applied=1 dropped=2 ignored=0 failed=0 reasons=replay:1,time:1", before));

  // Another Mac's answer is left for it, and no pass that reads it writes a line.
  const std::string last = testRequest();
  ASSERT_EQ(awaitPublished(), last);
  before = log().size();
  write({"--mac", "89abcdef", "answer", last, "allow"});
  // Two reply intervals without a "replies" line.
  std::this_thread::sleep_for(4500ms);
  std::vector<std::string> quiet = log();
  EXPECT_THAT(std::vector<std::string>(quiet.begin() + static_cast<std::ptrdiff_t>(before), quiet.end()),
              Not(Contains(StartsWith("replies "))));
  write({"answer", last, "ack"});
  ASSERT_TRUE(logged("replies applied=1 dropped=0 ignored=0 failed=0", before));
  EXPECT_THAT(exchanged(), Contains(StartsWith("ans.89abcdef." + last + ".")));
}

}  // namespace
}  // namespace velmo::testing
