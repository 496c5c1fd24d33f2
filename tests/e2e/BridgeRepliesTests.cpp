// A phone's answers and commands through the cloud zone, end to end: velmod, velmo-bridge beside
// it and velmo-phone-sim writing the phone's reply records: answers to a held `velmo hook`, and
// the phone's start of an agent (in tmux), forgetting of a conversation and live-activity tokens.

#include "Platform/Process/Executable.h"
#include "VelmoCore/LiveActivity/LiveTokenStore.h"
#include "VelmoShared/Start/StartSettings.h"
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

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

const std::string allowReply =
    R"({"hookSpecificOutput":{"decision":{"behavior":"allow"},"hookEventName":"PermissionRequest"}})";

// The hub with one paired phone that it always asks, the bridge beside it, and the phone.
struct BridgeRepliesTest : ::testing::Test {
  void SetUp() override {
    VELMO_REQUIRE_CLOUD_CONTAINER();
    hub = std::make_unique<RunningHub>(
        std::vector<std::string>{},
        [this](const fs::path& home) {
          keyID = pairPhone(home, "Probe");
          writeFile(home / "relay.json", R"({"awayAfterSeconds":120,"relayWhen":"always"})");
          prepareHome(home);
        },
        hubEnvironment());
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

  // What a suite adds to the home folder and to the hub's environment before the hub starts.
  virtual void prepareHome(const fs::path&) {}
  virtual std::map<std::string, std::string> hubEnvironment() const { return {}; }

  std::vector<std::string> log() const { return messages(hub->home()); }
  // Waits for the message among those logged after the first `after`.
  bool logged(const std::string& message, std::size_t after) const {
    const auto later = [&](const std::vector<std::string>& lines) {
      return lines.size() > after && std::find(lines.begin() + static_cast<std::ptrdiff_t>(after), lines.end(), message) != lines.end();
    };
    const bool found = later(awaitMessages(hub->home(), later));
    EXPECT_TRUE(found) << "no \"" << message << "\" in:\n";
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
  // A pending request, published: with one the bridge reads replies every two seconds, without
  // one once a minute.
  void keepBusy() const {
    const std::string id = testRequest();
    ASSERT_EQ(awaitPublished(), id);
  }
  // Once the bridge has handled every reply: the zone's reply records then.
  std::vector<std::string> awaitRepliesHandled() const {
    const auto replies = [this] {
      std::vector<std::string> out = exchanged();
      std::erase_if(out, [](const std::string& line) { return !line.starts_with("ans."); });
      return out;
    };
    return awaitReading<std::vector<std::string>>(replies, [](const auto& left) { return left.empty(); });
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

  // Another Mac's answer is left for it, and no pass that reads it writes a line. The marker, an
  // ack written after it, is read by the pass that reads it or by a later one; its line is the
  // only one and counts the ack alone.
  const std::string last = testRequest();
  ASSERT_EQ(awaitPublished(), last);
  before = log().size();
  write({"--mac", "89abcdef", "answer", last, "allow"});
  write({"answer", last, "ack"});
  ASSERT_TRUE(logged("replies applied=1 dropped=0 ignored=0 failed=0", before));
  const std::vector<std::string> after = log();
  EXPECT_THAT(std::vector<std::string>(after.begin() + static_cast<std::ptrdiff_t>(before), after.end()),
              Contains(StartsWith("replies ")).Times(1));
  EXPECT_THAT(exchanged(), Contains(StartsWith("ans.89abcdef." + last + ".")));
}

TEST_F(BridgeRepliesTest, APhonesForgetRemovesTheConversationFromTheHub) {
  // The conversation the hub keeps of one finished claude turn.
  const std::string session = "s-forget";
  const nlohmann::json stop{{"hook_event_name", "Stop"}, {"session_id", session}, {"cwd", "/tmp"},
                            {"last_assistant_message", "Done."}};
  ASSERT_EQ(hub->call(hub->hook("claude", stop.dump(), "?wait=1")).status, 200);
  const HTTPCall conversation{"GET", "/v1/conversations/claude/" + session, {bearer}, ""};
  ASSERT_EQ(hub->call(conversation).status, 200);
  keepBusy();

  write({"forget", "claude", session});
  const auto status = [&] { return hub->call(conversation).status; };
  EXPECT_EQ(awaitReading<int>(status, [](int now) { return now == 404; }), 404);
  const ParsedResponse listed = hub->call(HTTPCall{"GET", "/v1/conversations", {bearer}, ""});
  EXPECT_THAT(nlohmann::json::parse(listed.body), IsEmpty());
  // Its snapshot leaves the zone with it.
  EXPECT_THAT(phone.await({"zone"}, [](const auto& zone) {
    return std::none_of(zone.begin(), zone.end(), [](const std::string& line) { return line.starts_with("cnv."); });
  }), Not(Contains(StartsWith("cnv."))));
  EXPECT_THAT(awaitRepliesHandled(), IsEmpty());
  // A forget of a conversation the hub does not have is handled too, and changes nothing.
  write({"forget", "claude", "s-unknown"});
  EXPECT_THAT(awaitRepliesHandled(), IsEmpty());
}

TEST_F(BridgeRepliesTest, APhonesLiveTokensReachTheHubsTokenFile) {
  keepBusy();
  const std::string start(32, 'a'), activity = "0123456789abcdef0123456789abcdef";
  write({"live-tokens", "start=" + start, "activity=" + activity, "activityID=Act-1", "macs=2", "details=true",
         "updatedAt=1700000000000"});
  const LiveTokens sent{.activity = activity,
                        .activityID = "Act-1",
                        .start = start,
                        .updatedAt = 1700000000000,
                        .macs = 2,
                        .details = true};
  const fs::path file = hub->home() / "live-tokens.json";
  const auto stored = [&] {
    return LiveTokenStore::decode(fs::exists(file) ? contents(file) : std::string());
  };
  using Stored = std::map<std::string, LiveTokens>;
  EXPECT_EQ(awaitReading<Stored>(stored, [](const Stored& now) { return !now.empty(); }), (Stored{{keyID, sent}}));
  EXPECT_THAT(awaitRepliesHandled(), IsEmpty());

  // An older report is refused by the hub; a newer one, stamped when it is sealed, replaces it.
  write({"lines"}, "live-tokens start=" + start + " updatedAt=1\nlive-tokens start=" + start + "\n");
  EXPECT_THAT(awaitRepliesHandled(), IsEmpty());
  const Stored newer = awaitReading<Stored>(stored, [&](const Stored& now) { return now != Stored{{keyID, sent}}; });
  ASSERT_TRUE(newer.contains(keyID));
  EXPECT_EQ(newer.at(keyID).start, start);
  EXPECT_EQ(newer.at(keyID).activity, std::nullopt);
  EXPECT_GT(newer.at(keyID).updatedAt, sent.updatedAt);

  // Tokens that are not well formed make no record.
  const ProgramRun refused = phone.run({"live-tokens", "start=ABCDEF0123456789ABCDEF"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.err, HasSubstr("no live-token record"));
  EXPECT_EQ(phone.run({"live-tokens", "colour=blue"}).status, 2);
}

// The hub's terminal is tmux on a socket folder of the test's own, and its claude a stand-in
// that writes down its words and stays, so that the session it runs in can be seen.
class BridgeStartTest : public BridgeRepliesTest {
 protected:
  void SetUp() override {
    tmux = Executable::find("/usr/bin:/bin", "tmux");
    if (!tmux || !Executable::isExecutableFile("/bin/zsh")) GTEST_SKIP() << "tmux and zsh are needed";
    tmp = fs::canonical(scratch.path());
    project = (tmp / "proj").string();
    fs::create_directory(project);
    fs::create_directory(tmp / "tmux");
    writeFile(tmp / "fc", "#!/bin/sh\nprintf '%s\\n' \"$@\" >" + (tmp / "argv.part").string() + " && mv " +
                              (tmp / "argv.part").string() + " " + (tmp / "argv").string() + "\nexec sleep 300\n");
    fs::permissions(tmp / "fc", static_cast<fs::perms>(0755));
    BridgeRepliesTest::SetUp();
  }
  void TearDown() override {
    BridgeRepliesTest::TearDown();
    // The tmux server of this test's own socket folder, and no other.
    if (tmux && fs::is_directory(tmp / "tmux")) runTmux({"kill-server"});
  }
  void prepareHome(const fs::path& home) override { StartSettings(true, std::vector<std::string>{project}).save(home); }
  std::map<std::string, std::string> hubEnvironment() const override {
    return {{"VELMO_TERMINAL", "tmux"},
            {"TMUX_TMPDIR", (tmp / "tmux").string()},
            {"VELMO_CLAUDE_BIN", (tmp / "fc").string()},
            {"VELMO_CODEX_BIN", ""},
            {"VELMO_HERMES_BIN", ""}};
  }
  ProgramRun runTmux(std::vector<std::string> arguments) const {
    return runProgram(*tmux, ProgramInput{std::move(arguments), {{"TMUX_TMPDIR", (tmp / "tmux").string()}}});
  }

  TemporaryHome scratch;
  std::optional<fs::path> tmux;
  fs::path tmp;
  std::string project;
};

TEST_F(BridgeStartTest, APhonesStartRunsTheAgentInATmuxSessionNamedByItsStartID) {
  const std::string startID = "0123456789abcdef0123456789abcdef";
  keepBusy();
  const std::string prompt = "fix \"it\" $(touch " + (tmp / "pwned").string() + ")";
  write({"start", "claude", project, prompt, "--id", startID});

  const auto argv = awaitReading<std::vector<std::string>>([&] { return lines(tmp / "argv"); },
                                                           [](const auto& words) { return words.size() == 4; });
  ASSERT_EQ(argv.size(), 4u) << contents(hub->home() / "bridge.log") << hub->process().standardError();
  const std::string uuid = "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}";
  EXPECT_THAT(argv, ElementsAre("--session-id", MatchesRegex(uuid), "--", prompt));
  EXPECT_FALSE(fs::exists(tmp / "pwned"));
  EXPECT_TRUE(hub->process().says("velmod: started claude in " + project + " from the iPhone (icloud)\n"));
  EXPECT_THAT(awaitRepliesHandled(), IsEmpty());
  const ProgramRun session = runTmux({"has-session", "-t", "velmo-" + startID});
  EXPECT_EQ(session.status, 0) << session.err;
  EXPECT_EQ(runTmux({"kill-session", "-t", "velmo-" + startID}).status, 0);

  // A start the hub's rules refuse is logged by the bridge.
  const std::size_t before = log().size();
  write({"start", "claude", (tmp / "elsewhere").string(), "go"});
  ASSERT_TRUE(logged("start refused by the hub: start_folder_not_allowed", before));
  EXPECT_THAT(awaitRepliesHandled(), IsEmpty());
  // The maker refuses what the phone would never send.
  EXPECT_EQ(phone.run({"start", "claude", project, "go", "--id", "not-a-reply-id"}).status, 1);
  EXPECT_EQ(phone.run({"forget", "claude", "s-1", "--id", startID}).status, 2);
}

}  // namespace
}  // namespace velmo::testing
