// kill -9 of velmod, `velmo pair`, `velmo cloud sign-in`, velmo-setup, velmo-bridge, velmo-model and velmo-updater
// while they write their files: every file is afterwards its old content or its new content,
// never a part of one, and the next start of the hub (or the next `velmo pair`) works.
//
// Each round kills the program at a point drawn at random among its file-changing system calls
// (KilledRun.h), from a home folder left by the rounds before with some of its files removed.
// VELMO_CRASH_ROUNDS sets the number of rounds (100), shared out over four independent batches
// that ctest can run at once; VELMO_CRASH_SEED repeats a run.

#include "Platform/Cloud/WebServices/WebServicesCoding.h"
#include "VelmoCore/LiveActivity/LivePushStatus.h"
#include "VelmoCore/LiveActivity/LiveTokenStore.h"
#include "VelmoMacUI/Updater/HTTPSUpdateChannel.h"
#include "VelmoMacUI/Updater/UpdaterAttempts.h"
#include "VelmoRelease/SignedUpdateManifest.h"
#include "VelmoShared/Cloud/CloudContainer.h"
#include "VelmoShared/Cloud/WebAuthTokenFile.h"
#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/Home/PrivateFile.h"
#include "VelmoShared/Home/Token.h"
#include "VelmoShared/Pairing/MacID.h"
#include "VelmoShared/Pairing/MacIdentity.h"
#include "VelmoShared/Pairing/Pairing.h"
#include "VelmoShared/Settings/RelaySettings.h"
#include "tests/Support/FakeCloudService.h"
#include "tests/Support/UpdateServer.h"
#include "tests/VelmoRelease/ReleaseTestSupport.h"
#include "tests/cli/RunProgram.h"
#include "tests/e2e/BridgeProcess.h"
#include "tests/e2e/InstalledApp.h"
#include "tests/e2e/KilledRun.h"
#include "tests/e2e/ReleaseTool.h"
#include "tests/e2e/RunningHub.h"
#include "tests/e2e/SetupTool.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <random>
#include <set>

namespace velmo::testing {
namespace {

namespace fs = std::filesystem;

constexpr int crashBatches = 4;

// This batch's share of the rounds.
int crashRounds(int batch) {
  const char* given = std::getenv("VELMO_CRASH_ROUNDS");
  const int rounds = given ? std::atoi(given) : 100;
  return rounds / crashBatches + (batch < rounds % crashBatches ? 1 : 0);
}

std::uint32_t crashSeed() {
  if (const char* given = std::getenv("VELMO_CRASH_SEED")) return static_cast<std::uint32_t>(std::strtoul(given, nullptr, 10));
  return std::random_device{}();
}

std::optional<std::string> fileAt(const fs::path& file) {
  if (!fs::is_regular_file(fs::symlink_status(file))) return std::nullopt;
  return contents(file);
}

bool isTokenFile(const std::string& text) { return text.size() == 65 && text.back() == '\n' && Token::isWellFormed(text.substr(0, 64)); }
bool isProcessIDFile(const std::string& text) {
  return text.size() >= 2 && text.back() == '\n' && text.front() != '0' &&
         std::all_of(text.begin(), text.end() - 1, [](char c) { return c >= '0' && c <= '9'; });
}
// How a run that was neither killed at a point nor reached its end ended, for a failure's message.
std::string ending(const KilledRun::Outcome& outcome) {
  if (outcome.stalled) return ": it made no call for " + std::to_string(hubPatience.count()) + " s";
  if (outcome.exitStatus >= 0) return ": it exited with " + std::to_string(outcome.exitStatus);
  return "";
}

// The file's inode number, 0 when there is none: a file replaced whole is a new one.
ino_t inodeOf(const fs::path& file) {
  struct stat st {};
  return ::lstat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

bool isMacIDFile(const std::string& text) { return text.size() == 9 && text.back() == '\n' && MacID::isValid(text.substr(0, 8)); }

// A file the run may have written: unchanged when it was there, else missing or whole.
void expectOldOrNew(const std::string& name, const std::optional<std::string>& before,
                    const std::optional<std::string>& after, const std::function<bool(const std::string&)>& isNew) {
  if (before) {
    EXPECT_EQ(after, before) << name << " was changed";
  } else if (after) {
    EXPECT_TRUE(isNew(*after)) << name << " holds " << ::testing::PrintToString(*after);
  }
}

class Crash : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    seed_ = crashSeed();
    random_.seed(seed_);
    RecordProperty("seed", std::to_string(seed_));
  }
  bool coin(int oneIn) { return std::uniform_int_distribution<int>(1, oneIn)(random_) == 1; }
  // A point from 1 to points + 1: the last one kills after every point was passed.
  std::size_t pointUpTo(std::size_t points) { return std::uniform_int_distribution<std::size_t>(1, points + 1)(random_); }
  std::string trace(int round) const {
    return "round " + std::to_string(round) + " of batch " + std::to_string(GetParam()) +
           " of VELMO_CRASH_SEED=" + std::to_string(seed_);
  }

  // One round of velmo-setup with `arguments` in `tool`'s home over the files `watched`: the same
  // run uninterrupted, from a copy of the home folder put back after, says what each file is to
  // hold; killed at a random point, the run leaves each file its old bytes or those; and the next
  // run ends where the uninterrupted one did. `traceable_` turns false where ptrace is refused.
  void killSetupRound(const SetupTool& tool, const SetupTool& stash, const std::vector<std::string>& arguments,
                      const std::map<std::string, std::string>& environment, const std::vector<fs::path>& watched);

  TemporaryHome home_;
  std::uint32_t seed_ = 0;
  std::mt19937 random_;
  bool traceable_ = true;
};

void Crash::killSetupRound(const SetupTool& tool, const SetupTool& stash, const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment,
                           const std::vector<fs::path>& watched) {
  const auto snapshot = [&] {
    std::map<fs::path, std::optional<std::string>> out;
    for (const auto& file : watched) out[file] = fileAt(file);
    return out;
  };
  fs::remove_all(stash.home());
  fs::copy(tool.home(), stash.home(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  const auto whole = KilledRun{}.run(velmoSetupPath(), arguments, environment);
  traceable_ = whole.exitStatus != KilledRun::notTraceable;
  if (!traceable_) return;
  ASSERT_EQ(whole.exitStatus, 0) << tool.run(arguments).out;
  const auto expected = snapshot();
  fs::remove_all(tool.home());
  fs::copy(stash.home(), tool.home(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);

  const auto before = snapshot();
  const auto killed = KilledRun{.killAt = pointUpTo(whole.points)}.run(velmoSetupPath(), arguments, environment);
  ASSERT_TRUE(killed.killedAtPoint || killed.exitStatus == 0);
  for (const auto& [file, after] : snapshot()) {
    EXPECT_TRUE(after == before.at(file) || after == expected.at(file))
        << file << " " << ::testing::PrintToString(after);
  }

  const auto again = tool.run(arguments);
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(snapshot(), expected);
}

// A conversations file with a message of a role nobody knows.
const std::string unreadableConversations =
    R"({"sessions":[{"agent":"claude","canSend":false,"messages":[{"agent":"claude","createdAt":"2025-01-01T00:00:00Z",)"
    R"("id":"m1","role":"robot","sessionID":"s1","text":"hi"}],"sessionID":"s1","updatedAt":"2025-01-01T00:00:00Z"}],)"
    R"("version":1})";

// The unreadable conversations file is where it was or set aside, whole either way.
void expectSetAsideOrNot(const fs::path& home) {
  const auto left = fileAt(home / "conversations.json"), aside = fileAt(home / "conversations.json.unreadable");
  EXPECT_TRUE(left == unreadableConversations || (!left && aside == unreadableConversations))
      << "conversations.json " << ::testing::PrintToString(left) << ", set aside " << ::testing::PrintToString(aside);
}

// velmod with the LAN listener, which makes the Mac id, on free loopback ports.
struct HubStart {
  std::vector<std::string> arguments;
  std::map<std::string, std::string> environment;

  explicit HubStart(const fs::path& home)
      : arguments{"--port", std::to_string(freePort()), "--lan"},
        environment{{"VELMO_HOME", home.string()},
                    {"VELMO_LAN_BIND", "127.0.0.1"},
                    {"VELMO_LAN_PORT", std::to_string(freePort())}} {}
};

// Killed at the end of its start: when the second listener listens.
KilledRun killedHubStart(std::size_t point) { return KilledRun{.killAt = point, .endCall = SYS_listen, .endCount = 2}; }

TEST_P(Crash, VelmodKilledWhileWritingItsFilesLeavesEachWholeAndStartsAgain) {
  const fs::path home = home_.home();
  const auto calibration = killedHubStart(0).run(velmodPath(), HubStart(home).arguments, HubStart(home).environment);
  if (calibration.exitStatus == KilledRun::notTraceable) GTEST_SKIP() << "ptrace is not permitted here";
  const std::size_t points = calibration.points;
  ASSERT_TRUE(calibration.ended && points > 0) << "velmod did not start under ptrace" << ending(calibration);
  const std::string newInstallRelay = VelmoJSON::encodePretty(RelaySettings::newInstall().toJSON());
  const std::string upgradeRelay = VelmoJSON::encodePretty(RelaySettings::always().toJSON());

  const int rounds = crashRounds(GetParam());
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(trace(round));
    if (coin(4)) {
      fs::remove_all(home);
    } else {
      for (const char* name : {"token", "relay.json", "mac-id"}) {
        if (coin(2)) fs::remove(home / name);
      }
    }
    // A conversations file the hub cannot decode is moved aside at its start.
    if (coin(2)) writeFile(home / "conversations.json", unreadableConversations);
    const auto tokenBefore = fileAt(home / "token"), relayBefore = fileAt(home / "relay.json"),
               macIDBefore = fileAt(home / "mac-id"), conversationsBefore = fileAt(home / "conversations.json");

    const HubStart killed(home);
    const auto outcome = killedHubStart(pointUpTo(points)).run(velmodPath(), killed.arguments, killed.environment);
    ASSERT_TRUE(outcome.killedAtPoint || outcome.ended) << "velmod ended before its point" << ending(outcome);

    const auto token = fileAt(home / "token"), relay = fileAt(home / "relay.json"), macID = fileAt(home / "mac-id");
    expectOldOrNew("token", tokenBefore, token, isTokenFile);
    // relay.json is written before the token, so a new install is one without a token before.
    expectOldOrNew("relay.json", relayBefore, relay,
                   [&](const std::string& text) { return text == (tokenBefore ? upgradeRelay : newInstallRelay); });
    expectOldOrNew("mac-id", macIDBefore, macID, isMacIDFile);
    // The hub's lock holds its process id whole, or nothing yet; it never stops the next start.
    const std::string lock = fileAt(home / ".velmod.lock").value_or("");
    EXPECT_TRUE(lock.empty() || isProcessIDFile(lock)) << ::testing::PrintToString(lock);
    if (conversationsBefore) expectSetAsideOrNot(home);

    const HubStart next(home);
    HubProcess hub(next.arguments, home, next.environment);
    ASSERT_THAT(hub.line(1).value_or(""), ::testing::HasSubstr("sealed requests only")) << hub.standardError();
    const std::uint16_t port = static_cast<std::uint16_t>(std::stoi(next.arguments[1]));
    Client health(port);
    health.send(HTTPCall{}.bytes());
    EXPECT_EQ(health.readResponse().status, 200);
    // The token on disk is the one the hub took: an unknown route behind it is 404, not 401.
    Client authorized(port);
    authorized.send(HTTPCall{"GET", "/v1/nowhere", {"Authorization: Bearer " + fileAt(home / "token").value_or("").substr(0, 64)}, ""}.bytes());
    EXPECT_EQ(authorized.readResponse().status, 404);
    EXPECT_EQ(hub.stop().status, 0);

    if (token) {
      EXPECT_EQ(fileAt(home / "token"), token);

    }
    if (macID) {
      EXPECT_EQ(fileAt(home / "mac-id"), macID);
    }
    EXPECT_TRUE(isMacIDFile(fileAt(home / "mac-id").value_or("")));
    EXPECT_TRUE(RelaySettings::saved(home).has_value());
    if (conversationsBefore) {
      EXPECT_EQ(fileAt(home / "conversations.json"), std::nullopt);
      EXPECT_EQ(fileAt(home / "conversations.json.unreadable"), unreadableConversations);
    }
    if (HasFailure()) break;
  }
}

// Two recent claude conversations, s1 and s2, as the hub writes them.
std::string twoConversations() {
  const std::string at = VelmoJSON::formatDate(std::chrono::system_clock::now() - std::chrono::minutes(1));
  std::string out = R"({"sessions":[)";
  for (const std::string session : {"s2", "s1"}) {
    if (session == "s1") out += ",";
    out += R"({"agent":"claude","canSend":false,"lastReadAt":")" + at + R"(","messages":[{"agent":"claude","createdAt":")" +
           at + R"(","id":"m-)" + session + R"(","role":"assistant","sessionID":")" + session +
           R"(","text":"Done."}],"sessionID":")" + session + R"(","updatedAt":")" + at + R"("})";
  }
  return out + R"(],"version":1})";
}

// One request to the hub at `port`, sent the moment the hub listens: the traced run cues it at
// each listen until it connects. The connection stays open while this lives, for the hub's
// answer; a run killed before its hub listens sends nothing and waits for nothing.
class RequestAtListen {
 public:
  RequestAtListen(std::uint16_t port, HTTPCall call) : port_(port), call_(std::move(call)) {}
  RequestAtListen(const RequestAtListen&) = delete;
  RequestAtListen& operator=(const RequestAtListen&) = delete;

  // `run`, cueing this request.
  KilledRun cueing(KilledRun run) {
    run.cueCall = SYS_listen;
    run.cue = [this] {
      client_ = std::make_unique<Client>(port_);
      return client_->connected() && client_->send(call_.bytes());
    };
    return run;
  }

 private:
  std::uint16_t port_;
  HTTPCall call_;
  std::unique_ptr<Client> client_;
};

// The hub writes conversations.json on a thread of its own; every thread is traced, so the kill
// points fall between the calls of that write.
TEST_P(Crash, VelmodKilledWhileWritingConversationsLeavesTheFileWholeAndStartsAgain) {
  const fs::path home = home_.home();
  {
    HubProcess first({"--port", std::to_string(freePort())}, home);  // the token and relay settings
    ASSERT_THAT(first.firstLine().value_or(""), ::testing::HasSubstr("listening"));
    ASSERT_EQ(first.stop().status, 0);
  }
  const std::string token = fileAt(home / "token").value_or("").substr(0, 64);
  const std::string before = twoConversations();
  // Killed once the new file has been moved into place.
  const auto killedWrite = [&](std::size_t point) {
    const auto written = [&] {
      const std::string now = fileAt(home / "conversations.json").value_or("");
      return now.find("\"s2\"") != std::string::npos && now.find("\"s1\"") == std::string::npos;
    };
    return KilledRun{.killAt = point, .endCall = SYS_rename, .endWhen = written, .allThreads = true};
  };
  const auto run = [&](std::size_t point) {
    writeFile(home / "conversations.json", before);
    const std::uint16_t port = freePort();
    RequestAtListen forget(port, HTTPCall{"DELETE", "/v1/conversations/claude/s1", {"Authorization: Bearer " + token}, ""});
    return forget.cueing(killedWrite(point))
        .run(velmodPath(), {"--port", std::to_string(port)}, {{"VELMO_HOME", home.string()}});
  };

  const auto calibration = run(0);
  if (calibration.exitStatus == KilledRun::notTraceable) GTEST_SKIP() << "ptrace is not permitted here";
  ASSERT_TRUE(calibration.ended && calibration.points > 0)
      << "velmod did not write under ptrace" << ending(calibration);
  const std::string after = fileAt(home / "conversations.json").value_or("");
  ASSERT_THAT(after, ::testing::Not(::testing::HasSubstr("\"s1\"")));
  ASSERT_THAT(after, ::testing::HasSubstr("\"s2\""));

  const int rounds = crashRounds(GetParam());
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(trace(round));
    const auto outcome = run(pointUpTo(calibration.points));
    ASSERT_TRUE(outcome.killedAtPoint || outcome.ended) << "velmod ended before its point" << ending(outcome);
    const auto left = fileAt(home / "conversations.json");
    EXPECT_TRUE(left == before || left == after) << ::testing::PrintToString(left);

    // The next start reads what was left, temporary files beside it or not.
    const std::uint16_t port = freePort();
    HubProcess next({"--port", std::to_string(port)}, home);
    ASSERT_THAT(next.firstLine().value_or(""), ::testing::HasSubstr("listening")) << next.standardError();
    Client client(port);
    client.send(HTTPCall{"GET", "/v1/conversations", {"Authorization: Bearer " + token}, ""}.bytes());
    const auto listed = nlohmann::json::parse(client.readResponse().body);
    EXPECT_EQ(listed.size(), left == before ? 2u : 1u);
    EXPECT_EQ(next.stop().status, 0);
    EXPECT_FALSE(fs::exists(home / "conversations.json.unreadable"));
    if (HasFailure()) break;
  }
}

// At its start the hub writes live-push.json; a phone's tokens then go to live-tokens.json and the
// phone count to live-push.json again. Each round brings newer tokens. The hub writes these files
// on a thread of its own; every thread is traced, so the kill points fall between the calls of
// those writes.
TEST_P(Crash, VelmodKilledWhileWritingTheLiveActivityFilesLeavesEachWhole) {
  const fs::path home = home_.home();
  const ProgramRun paired = runVelmo({"pair", "--name", "Phone"}, {{"VELMO_HOME", home.string()}, {"VELMO_NO_OPEN", "1"}});
  ASSERT_EQ(paired.status, 0) << paired.err;
  const std::string id = paired.out.substr(paired.out.find("(id ") + 4, 16);
  {
    HubProcess first({"--port", std::to_string(freePort())}, home);  // the token and relay settings
    ASSERT_THAT(first.firstLine().value_or(""), ::testing::HasSubstr("listening"));
    ASSERT_EQ(first.stop().status, 0);
  }
  const std::string token = fileAt(home / "token").value_or("").substr(0, 64);
  const auto tokensAt = [](std::int64_t stamp) {
    return LiveTokens{.start = "00112233445566778899aabbccddeeff", .updatedAt = stamp};
  };
  // Killed once the status written after the accepted tokens is in place. Not at a count of
  // renames: the home writer drops a write of the status that has not started when a newer one
  // comes, so whether the start's status is written apart depends on its thread's pace.
  const auto run = [&](std::size_t point, std::int64_t stamp) {
    const std::uint16_t port = freePort();
    const std::string body = VelmoJSON::encode(LiveTokensUpload{id, tokensAt(stamp)}.toJSON());
    RequestAtListen post(port, HTTPCall{"POST", "/v1/live-tokens", {"Authorization: Bearer " + token}, body});
    std::optional<ino_t> statusAtTokens;  // the status file once the tokens were in place
    const auto written = [&] {
      const ino_t status = inodeOf(home / "live-push.json");
      if (statusAtTokens) return status != *statusAtTokens;
      const auto tokens = LiveTokenStore::decode(fileAt(home / "live-tokens.json").value_or(""));
      if (tokens == std::map<std::string, LiveTokens>{{id, tokensAt(stamp)}}) statusAtTokens = status;
      return false;
    };
    return post.cueing(KilledRun{.killAt = point, .endCall = SYS_rename, .endWhen = written, .allThreads = true})
        .run(velmodPath(), {"--port", std::to_string(port)}, {{"VELMO_HOME", home.string()}});
  };

  const auto calibration = run(0, 1);
  if (calibration.exitStatus == KilledRun::notTraceable) GTEST_SKIP() << "ptrace is not permitted here";
  ASSERT_TRUE(calibration.ended && calibration.points > 0)
      << "velmod did not write under ptrace" << ending(calibration);
  ASSERT_EQ(LiveTokenStore::decode(fileAt(home / "live-tokens.json").value_or("")),
            (std::map<std::string, LiveTokens>{{id, tokensAt(1)}}));

  const int rounds = crashRounds(GetParam());
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(trace(round));
    if (coin(4)) fs::remove(home / "live-tokens.json");
    if (coin(4)) fs::remove(home / "live-push.json");
    const auto tokensBefore = fileAt(home / "live-tokens.json"), statusBefore = fileAt(home / "live-push.json");
    const std::int64_t stamp = round + 2;
    const auto outcome = run(pointUpTo(calibration.points), stamp);
    ASSERT_TRUE(outcome.killedAtPoint || outcome.ended) << "velmod ended before its point" << ending(outcome);

    // The tokens file is its old bytes or holds the new tokens whole.
    const auto tokens = fileAt(home / "live-tokens.json");
    EXPECT_TRUE(tokens == tokensBefore ||
                (tokens && LiveTokenStore::decode(*tokens) == std::map<std::string, LiveTokens>{{id, tokensAt(stamp)}}))
        << ::testing::PrintToString(tokens);
    const auto status = fileAt(home / "live-push.json");
    if (status != statusBefore) {
      EXPECT_TRUE(status && LivePushStatus::decode(*status)) << ::testing::PrintToString(status);
    }

    // The next start reads what was left and takes newer tokens.
    const std::uint16_t port = freePort();
    HubProcess next({"--port", std::to_string(port)}, home);
    ASSERT_THAT(next.firstLine().value_or(""), ::testing::HasSubstr("listening")) << next.standardError();
    Client client(port);
    client.send(HTTPCall{"POST", "/v1/live-tokens", {"Authorization: Bearer " + token},
                         VelmoJSON::encode(LiveTokensUpload{id, tokensAt(1000 + round)}.toJSON())}
                    .bytes());
    EXPECT_EQ(client.readResponse().body, R"({"push":false,"stored":true})");
    EXPECT_EQ(next.stop().status, 0);
    writeFile(home / "live-tokens.json", VelmoJSON::encode(nlohmann::json{{id, tokensAt(1).toJSON()}}));
    if (HasFailure()) break;
  }
}

// A phone message with a PNG and a JPEG image for claude s1, which the hub keeps for the next
// listen; each image is linked into the inbox once it is written whole.
TEST_P(Crash, VelmodKilledWhileSavingImagesLeavesOnlyWholeImagesAndSavesAgain) {
  const fs::path home = home_.home();
  {
    HubProcess first({"--port", std::to_string(freePort())}, home);
    ASSERT_THAT(first.firstLine().value_or(""), ::testing::HasSubstr("listening"));
    ASSERT_EQ(first.stop().status, 0);
  }
  writeFile(home / "messaging.json", R"({"allowed":{"claude":true}})");
  const std::string token = fileAt(home / "token").value_or("").substr(0, 64);
  const std::string png("\x89PNG\r\n\x1a\nimage", 13), jpeg("\xff\xd8\xff\xe0photo", 9);
  const HTTPCall send{"POST", "/v1/send", {"Authorization: Bearer " + token},
                      R"({"agent":"claude","sessionID":"s1","text":"look","images":["iVBORw0KGgppbWFnZQ==","/9j/4HBob3Rv"]})"};
  const fs::path inbox = home / "inbox" / "claude-s1";
  const auto images = [&] {
    std::vector<std::string> out;
    if (!fs::is_directory(inbox)) return out;
    for (const auto& entry : fs::directory_iterator(inbox)) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with(".")) out.push_back(name);
    }
    return out;
  };
  // Killed once the second image is in place.
  const auto run = [&](std::size_t point) {
    writeFile(home / "conversations.json", twoConversations());
    const std::uint16_t port = freePort();
    RequestAtListen sending(port, send);
    return sending.cueing(KilledRun{.killAt = point, .endCall = SYS_link, .endCount = 2})
        .run(velmodPath(), {"--port", std::to_string(port)}, {{"VELMO_HOME", home.string()}});
  };

  const auto calibration = run(0);
  if (calibration.exitStatus == KilledRun::notTraceable) GTEST_SKIP() << "ptrace is not permitted here";
  ASSERT_TRUE(calibration.ended && calibration.points > 0) << "velmod did not save under ptrace" << ending(calibration);
  ASSERT_EQ(images().size(), 2u);

  const int rounds = crashRounds(GetParam());
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(trace(round));
    fs::remove_all(home / "inbox");
    const auto outcome = run(pointUpTo(calibration.points));
    ASSERT_TRUE(outcome.killedAtPoint || outcome.ended) << "velmod ended before its point" << ending(outcome);
    for (const std::string& name : images()) {
      const std::string bytes = contents(inbox / name);
      EXPECT_TRUE(bytes == (name.ends_with(".png") ? png : jpeg)) << name << " holds " << ::testing::PrintToString(bytes);
      EXPECT_EQ(mode(inbox / name), 0600u) << name;
    }

    // The next start saves into what was left.
    const std::uint16_t port = freePort();
    HubProcess next({"--port", std::to_string(port)}, home);
    ASSERT_THAT(next.firstLine().value_or(""), ::testing::HasSubstr("listening")) << next.standardError();
    Client client(port);
    client.send(send.bytes());
    EXPECT_EQ(client.readResponse().body, R"({"status":"queued"})");
    EXPECT_EQ(mode(inbox), 0700u);
    EXPECT_EQ(next.stop().status, 0);
    if (HasFailure()) break;
  }
}

// The pairings in the file, in order; nullopt when there is no file. Fails the test when it does
// not read as a list of pairings.
std::optional<std::vector<Pairing>> pairingsIn(const fs::path& home) {
  const auto text = fileAt(home / "pairings.json");
  if (!text) return std::nullopt;
  std::vector<Pairing> list;
  try {
    for (const auto& element : nlohmann::json::parse(*text)) list.push_back(Pairing::fromJSON(element));
  } catch (const std::exception& error) {
    ADD_FAILURE() << "pairings.json does not read (" << error.what() << "): " << *text;
  }
  return list;
}

// The QR images in the home folder that are not whole PNG files. A run killed
// before it made the folder leaves none.
std::vector<std::string> brokenImages(const fs::path& home) {
  static const std::string signature("\x89PNG\r\n\x1a\n", 8), end("IEND\xae\x42\x60\x82", 8);
  std::vector<std::string> broken;
  if (!fs::exists(home)) return broken;
  for (const auto& entry : fs::directory_iterator(home)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("pairing-") || !name.ends_with(".png")) continue;
    const std::string bytes = contents(entry.path());
    if (!bytes.starts_with(signature) || !bytes.ends_with(end)) broken.push_back(name);
  }
  return broken;
}

TEST_P(Crash, VelmoPairKilledWhileWritingLeavesEachFileWholeAndPairsAgain) {
  const fs::path home = home_.home();
  const std::map<std::string, std::string> environment{{"VELMO_HOME", home.string()}, {"VELMO_NO_OPEN", "1"}};
  const auto calibration = KilledRun{}.run(velmoPath(), {"pair", "--name", "Phone"}, environment);
  if (calibration.exitStatus == KilledRun::notTraceable) GTEST_SKIP() << "ptrace is not permitted here";
  ASSERT_EQ(calibration.exitStatus, 0);
  const std::size_t points = calibration.points;
  ASSERT_GT(points, 0u);

  const int rounds = crashRounds(GetParam());
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(trace(round));
    if (coin(8)) fs::remove_all(home);
    if (coin(4)) fs::remove(home / "mac-id");
    const auto listBefore = pairingsIn(home);
    const auto macIDBefore = fileAt(home / "mac-id");

    const auto outcome = KilledRun{.killAt = pointUpTo(points)}.run(velmoPath(), {"pair", "--name", "Phone"}, environment);
    ASSERT_TRUE(outcome.killedAtPoint || outcome.exitStatus == 0) << "velmo pair failed";

    const auto list = pairingsIn(home);
    expectOldOrNew("mac-id", macIDBefore, fileAt(home / "mac-id"), isMacIDFile);
    const std::vector<Pairing> old = listBefore.value_or(std::vector<Pairing>{});
    const std::vector<Pairing> now = list.value_or(std::vector<Pairing>{});
    if (listBefore) {
      EXPECT_TRUE(list.has_value()) << "pairings.json is gone";
    }
    ASSERT_TRUE(now.size() == old.size() || now.size() == old.size() + 1) << now.size() << " pairings after " << old.size();
    EXPECT_TRUE(std::equal(old.begin(), old.end(), now.begin())) << "a pairing was lost or changed";
    EXPECT_THAT(brokenImages(home), ::testing::IsEmpty());

    const auto macID = fileAt(home / "mac-id");
    const ProgramRun next = runVelmo({"pair", "--name", "Phone"}, environment);
    ASSERT_EQ(next.status, 0) << next.err;
    const auto after = pairingsIn(home).value_or(std::vector<Pairing>{});
    EXPECT_EQ(after.size(), now.size() + 1);
    EXPECT_TRUE(std::equal(now.begin(), now.end(), after.begin()));
    if (macID) {
      EXPECT_EQ(fileAt(home / "mac-id"), macID);
    }
    EXPECT_TRUE(isMacIDFile(fileAt(home / "mac-id").value_or("")));
    if (HasFailure()) break;
  }
}

std::map<fs::path, std::string> backupsIn(const fs::path& folder) {
  std::map<fs::path, std::string> out;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(".")) out[entry.path()] = contents(entry.path());
  }
  return out;
}

// The names of the hidden entries in a folder.
std::set<std::string> hiddenIn(const fs::path& folder) {
  std::set<std::string> out;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".")) out.insert(name);
  }
  return out;
}

// velmo-setup while it changes Claude Code's settings: the file is afterwards its old bytes or
// its new ones, every backup holds the old bytes whole, and the next run ends where an
// uninterrupted one would have, with nothing hidden left of the killed one beside the
// settings or among the backups, and the user's own hidden files still there.
TEST_P(Crash, VelmoSetupKilledWhileChangingAgentSettingsLosesNothing) {
  SetupTool tool, stash;
  tool.installVelmo();
  const fs::path settings = tool / ".claude/settings.json";
  const std::string users = "{ \"model\": \"opus\", \"hooks\": {\"Stop\": [{\"hooks\": [{\"command\": \"say\"}]}]} }\n";
  const std::map<std::string, std::string> environment{{"HOME", tool.home().string()}};
  const std::set<std::string> usersHidden{".settings.json.swp",
                                          ".settings.local.0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.json"};
  const std::set<std::string> usersHiddenBackups{".claude-settings.notes.tmp"};

  const int rounds = crashRounds(GetParam());
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(trace(round));
    if (coin(4)) fs::remove(settings);
    if (coin(4)) writeFile(settings, users);
    if (coin(8)) fs::remove_all(tool.backupDir());
    for (const auto& name : usersHidden) writeFile(settings.parent_path() / name, "the user's");
    for (const auto& name : usersHiddenBackups) writeFile(tool.backupDir() / name, "the user's");
    const std::vector<std::string> arguments{"hooks", "claude", coin(2) ? "install" : "uninstall"};

    // The same run, uninterrupted, from a copy of the home folder put back after: its points
    // and its result.
    fs::remove_all(stash.home());
    fs::copy(tool.home(), stash.home(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const auto whole = KilledRun{}.run(velmoSetupPath(), arguments, environment);
    if (whole.exitStatus == KilledRun::notTraceable) GTEST_SKIP() << "ptrace is not permitted here";
    ASSERT_EQ(whole.exitStatus, 0) << tool.run(arguments).out;
    const auto expected = fileAt(settings);
    fs::remove_all(tool.home());
    fs::copy(stash.home(), tool.home(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);

    const auto before = fileAt(settings);
    const auto backupsBefore = backupsIn(tool.backupDir());
    const auto killed = KilledRun{.killAt = pointUpTo(whole.points)}.run(velmoSetupPath(), arguments, environment);
    ASSERT_TRUE(killed.killedAtPoint || killed.exitStatus == 0);

    const auto after = fileAt(settings);
    EXPECT_TRUE(after == before || after == expected) << ::testing::PrintToString(after);
    for (const auto& [path, bytes] : backupsIn(tool.backupDir())) {
      if (!backupsBefore.contains(path)) {
        EXPECT_EQ(std::optional<std::string>(bytes), before) << path;
      }
    }

    const auto again = tool.run(arguments);
    ASSERT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(fileAt(settings), expected);
    EXPECT_EQ(hiddenIn(settings.parent_path()), usersHidden);
    EXPECT_EQ(hiddenIn(tool.backupDir()), usersHiddenBackups);
    if (HasFailure()) break;
  }
}

// velmo-setup while its settings switches write ~/.velmo: each settings file is afterwards its
// old bytes or the new ones, and the next run ends where an uninterrupted one would have.
TEST_P(Crash, VelmoSetupKilledWhileSwitchingSettingsLeavesWholeFiles) {
  SetupTool tool, stash;
  const fs::path velmoHome = tool / ".velmo";
  const std::vector<std::string> files{"relay.json", "messaging.json", "readonly-pass.json", "start.json"};
  const std::vector<std::vector<std::string>> commands{
      {"set", "relay", "away"},
      {"set", "relay", "always"},
      {"set", "messages", "claude", "on"},
      {"set", "messages", "claude", "off"},
      {"set", "readonly-pass", "grok", "on"},
      {"apply", "allowStart"},
      {"set", "start", "off"},
      {"start-folder", "add", tool.home().string()},
  };
  const std::map<std::string, std::string> environment{{"HOME", tool.home().string()},
                                                       {"PATH", (tool / "bin").string()}};
  std::vector<fs::path> watched;
  for (const auto& name : files) watched.push_back(velmoHome / name);

  const int rounds = crashRounds(GetParam());
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(trace(round));
    if (coin(8)) fs::remove_all(velmoHome);
    const auto& arguments = commands[std::uniform_int_distribution<std::size_t>(0, commands.size() - 1)(random_)];
    killSetupRound(tool, stash, arguments, environment, watched);
    if (!traceable_) GTEST_SKIP() << "ptrace is not permitted here";
    if (HasFailure()) break;
  }
}

// velmo-setup while it copies velmo to ~/.velmo/bin and writes the hub's unit and the app's
// autostart entry for one of two install prefixes: each file is afterwards its old bytes or the
// new ones, and the next run ends where an uninterrupted one would have.
TEST_P(Crash, VelmoSetupKilledWhileLinkingAndRegisteringLeavesWholeFiles) {
  SetupTool tool, stash;
  const fs::path fakes = tool.home().parent_path() / "fakes";
  const FakeSystemctl systemctl(fakes);
  std::vector<fs::path> prefixes;
  for (const char* name : {"one", "two"}) {
    const fs::path prefix = tool.home().parent_path() / name;
    for (const char* program : {"bin/velmo", "bin/velmod", "bin/velmo-dassik"}) {
      writeFile(prefix / program, "#!/bin/sh\n# " + std::string(name) + "\nexit 0\n");
      fs::permissions(prefix / program, fs::perms(0755));
    }
    writeFile(
        prefix / "lib/systemd/user/io.velmodassik.hub.service",
        "[Service]\nExecStart=\"" + (prefix / "bin/velmod").string() + "\"\n[Install]\nWantedBy=default.target\n");
    prefixes.push_back(prefix);
  }
  const std::vector<fs::path> files{tool.velmoBin(), tool / ".config/systemd/user/io.velmodassik.hub.service",
                                    tool / ".config/autostart/io.velmodassik.mac.desktop"};
  const std::map<std::string, std::string> environment{{"HOME", tool.home().string()}};

  const int rounds = crashRounds(GetParam());
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(trace(round));
    if (coin(8)) fs::remove_all(tool / ".config");
    if (coin(8)) fs::remove_all(tool / ".velmo");
    const fs::path& prefix = prefixes[std::uniform_int_distribution<std::size_t>(0, 1)(random_)];
    std::vector<std::string> arguments{"--bundle", prefix.string(), "--systemctl", systemctl.path().string()};
    const std::vector<std::vector<std::string>> commands{
        {"link"}, {"service", "hub", "register"}, {"service", "app", "register"}};
    const auto& command = commands[std::uniform_int_distribution<std::size_t>(0, commands.size() - 1)(random_)];
    arguments.insert(arguments.end(), command.begin(), command.end());
    killSetupRound(tool, stash, arguments, environment, files);
    if (!traceable_) GTEST_SKIP() << "ptrace is not permitted here";
    if (HasFailure()) break;
  }
}

// velmo-model while it writes the chime's switch into the user's defaults: the file is
// afterwards its old bytes or the new ones, and the next run writes it as an uninterrupted one.
TEST_P(Crash, VelmoModelKilledWhileWritingTheDefaultsLeavesTheFileWhole) {
  const fs::path config = home_ / "config";
  const fs::path file = config / "velmo-dassik/defaults.json";
  const std::map<std::string, std::string> environment{{"XDG_CONFIG_HOME", config.string()},
                                                       {"VELMO_HOME", (home_ / "velmo").string()},
                                                       {"HOME", home_.path().string()}};
  const fs::path program = fs::path(VELMO_BINARY_DIR) / "tests" / "tools" / "velmo-model";
  const std::string keep = R"({"Other":[1,2,3],"VelmoSounds":"no"})";
  const int rounds = crashRounds(GetParam());
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(trace(round));
    if (coin(4)) {
      fs::remove_all(config);
    } else if (coin(3)) {
      writeFile(file, keep);
    }
    const std::string wanted = coin(2) ? "on" : "off";
    const std::optional<std::string> before = fileAt(file);
    nlohmann::json expected = before ? nlohmann::json::parse(*before, nullptr, false) : nlohmann::json::object();
    if (!expected.is_object()) expected = nlohmann::json::object();
    expected["VelmoSounds"] = wanted == "on";
    const std::string after = expected.dump() + "\n";

    const auto calibration = KilledRun{}.run(program, {"sounds", wanted}, environment);
    if (calibration.exitStatus == KilledRun::notTraceable) GTEST_SKIP() << "ptrace is not permitted here";
    ASSERT_EQ(calibration.exitStatus, 0);
    ASSERT_EQ(fileAt(file), after);
    if (before) {
      writeFile(file, *before);
    } else {
      fs::remove(file);
    }

    const auto killed = KilledRun{.killAt = pointUpTo(calibration.points)}.run(program, {"sounds", wanted}, environment);
    ASSERT_TRUE(killed.killedAtPoint || killed.exitStatus == 0);
    const std::optional<std::string> left = fileAt(file);
    EXPECT_TRUE(left == before || left == after) << ::testing::PrintToString(left);
    EXPECT_EQ(KilledRun{}.run(program, {"sounds", wanted}, environment).exitStatus, 0);
    EXPECT_EQ(fileAt(file), after);
    if (HasFailure()) break;
  }
}

// The regular files under a folder by their path in it, hidden ones aside.
std::map<fs::path, std::string> filesUnder(const fs::path& folder) {
  std::map<fs::path, std::string> out;
  std::error_code ignored;
  for (auto entry = fs::recursive_directory_iterator(folder, ignored); entry != fs::recursive_directory_iterator();
       entry.increment(ignored)) {
    if (entry->is_regular_file() && !entry->path().filename().string().starts_with(".")) {
      out[fs::relative(entry->path(), folder)] = contents(entry->path());
    }
  }
  return out;
}

// velmo-setup while it copies the app's Hermes plug-in into Hermes: every file there is
// afterwards whole, and the next connect leaves exactly the app's plug-in.
TEST_P(Crash, VelmoSetupKilledWhileCopyingTheHermesPluginLeavesWholeFiles) {
  SetupTool tool;
  const fs::path bin = tool.home().parent_path() / "bin";
  writeFile(bin / "hermes", "#!/bin/sh\nexit 0\n");
  fs::permissions(bin / "hermes", fs::perms(0755));
  const fs::path installed = tool / ".hermes/plugins/velmo-dassik";
  const auto plugin = filesUnder(installedHermesPlugin());
  ASSERT_TRUE(plugin.contains("__init__.py"));
  const std::vector<std::string> arguments{"--bundle", installedApp().string(), "hermes", "connect"};
  const std::map<std::string, std::string> environment{{"HOME", tool.home().string()}, {"PATH", bin.string()}};

  const int rounds = crashRounds(GetParam());
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(trace(round));
    // Before: no plug-in, or a whole one from the round before.
    const bool fresh = coin(2);
    if (fresh) fs::remove_all(tool / ".hermes");
    const auto whole = KilledRun{}.run(velmoSetupPath(), arguments, environment);
    if (whole.exitStatus == KilledRun::notTraceable) GTEST_SKIP() << "ptrace is not permitted here";
    ASSERT_EQ(whole.exitStatus, 0) << tool.run(arguments, environment).out;
    if (fresh) fs::remove_all(tool / ".hermes");

    const auto killed = KilledRun{.killAt = pointUpTo(whole.points)}.run(velmoSetupPath(), arguments, environment);
    ASSERT_TRUE(killed.killedAtPoint || killed.exitStatus == 0);
    for (const auto& [file, bytes] : filesUnder(installed)) {
      EXPECT_EQ(std::optional<std::string>(bytes), plugin.contains(file) ? std::optional(plugin.at(file)) : std::nullopt)
          << file;
    }

    const auto again = tool.run(arguments, environment);
    ASSERT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(filesUnder(installed), plugin);
    if (HasFailure()) break;
  }
}

// Every line of a bridge log whole: a time to the second in UTC, a space, a message, a line feed.
bool isWholeLog(std::string_view text) {
  static constexpr std::string_view shape = "dddd-dd-ddTdd:dd:ddZ ";
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos || end < shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
      const char c = text[i];
      if (shape[i] == 'd' ? (c < '0' || c > '9') : c != shape[i]) return false;
    }
    text.remove_prefix(end + 1);
  }
  return true;
}

std::size_t startLines(const std::string& log) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = log.find(" VelmoBridge ", at)) != std::string::npos; ++at) ++n;
  return n;
}

// Killed once its log holds a few lines: without a token it never reaches the network.
KilledRun killedBridge(std::size_t point) { return KilledRun{.killAt = point, .endCall = SYS_write, .endCount = 4}; }

TEST_P(Crash, VelmoBridgeKilledWhileStartingLosesNoLogAndWritesWholeLines) {
  const fs::path home = home_.home();
  const fs::path log = home / "bridge.log", older = home / "bridge.log.1";
  const std::map<std::string, std::string> environment{{"VELMO_HOME", home.string()}, {"VELMO_PORT", std::to_string(freePort())}};
  // Whole lines just past the size at which the log is moved aside at start.
  std::string oversized;
  while (oversized.size() <= 1'048'576) oversized += "2025-01-01T00:00:00Z an older line of the bridge\n";
  const auto prepare = [&] {
    fs::create_directories(home);
    fs::permissions(home, fs::perms::owner_all);
    PrivateFile::write(log, oversized);
  };
  prepare();
  const auto calibration = killedBridge(0).run(bridgePath(), {}, environment);
  if (calibration.exitStatus == KilledRun::notTraceable) GTEST_SKIP() << "ptrace is not permitted here";
  ASSERT_TRUE(calibration.ended);
  ASSERT_EQ(fileAt(older), oversized);

  const int rounds = crashRounds(GetParam());
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(trace(round));
    if (coin(3)) prepare();
    if (coin(4)) fs::remove(home / "mac-id");
    const auto logBefore = fileAt(log), olderBefore = fileAt(older), macIDBefore = fileAt(home / "mac-id");

    const auto outcome = killedBridge(pointUpTo(calibration.points)).run(bridgePath(), {}, environment);
    ASSERT_TRUE(outcome.killedAtPoint || outcome.ended) << "velmo-bridge exited " << outcome.exitStatus;

    const std::string now = fileAt(log).value_or(""), nowOlder = fileAt(older).value_or("");
    EXPECT_TRUE(isWholeLog(now)) << "bridge.log holds a broken line";
    EXPECT_TRUE(isWholeLog(nowOlder)) << "bridge.log.1 holds a broken line";
    if (logBefore) {
      EXPECT_TRUE(now.starts_with(*logBefore) || nowOlder == *logBefore) << "the old log was lost";
    }
    if (olderBefore && logBefore && logBefore->size() <= 1'048'576) {
      EXPECT_EQ(fileAt(older), olderBefore) << "bridge.log.1 changed without a rotation";
    }
    expectOldOrNew("mac-id", macIDBefore, fileAt(home / "mac-id"), isMacIDFile);

    const auto next = killedBridge(0).run(bridgePath(), {}, environment);
    ASSERT_TRUE(next.ended);
    const std::string after = fileAt(log).value_or("");
    EXPECT_TRUE(isWholeLog(after));
    EXPECT_EQ(startLines(after), startLines(now) + 1) << "the next start wrote no start line";
    EXPECT_TRUE(isMacIDFile(fileAt(home / "mac-id").value_or("")));
    if (HasFailure()) break;
  }
}

// The fake's web auth tokens: "T+/" and 25 random bytes in base64, a line of their own.
bool isWebAuthTokenFile(const std::string& text) {
  return text.size() == 40 && text.starts_with("T+/") && text.ends_with("==\n") &&
         WebServicesCoding::isWebAuthToken(text.substr(0, 39));
}

// Killed at any file-changing call of a sign-in over the token of one before: the token file
// holds the old token or the one the check brought back, whole, the account beside it is whole
// or not there, and the next sign-in works.
TEST_P(Crash, VelmoCloudSignInKilledWhileSavingLeavesTheTokenWhole) {
  VELMO_REQUIRE_CLOUD_CONTAINER();
  const FakeCloudService service;
  const fs::path home = home_.home();
  const std::map<std::string, std::string> environment = service.programEnvironment(home);
  const fs::path file =
      CloudContainer::webAuthTokenFile(*AlertSchema::containerIdentifier(), {{"VELMO_HOME", home.string()}});
  const auto signIn = [&](KilledRun run) {
    run.input = service.issueToken() + "\n";
    return run.run(velmoCloudPath(), {"sign-in", "--paste"}, environment);
  };
  const auto calibration = signIn(KilledRun{});
  if (calibration.exitStatus == KilledRun::notTraceable) GTEST_SKIP() << "ptrace is not permitted here";
  ASSERT_EQ(calibration.exitStatus, 0);
  ASSERT_GT(calibration.points, 0u);
  ASSERT_TRUE(isWebAuthTokenFile(fileAt(file).value_or("")));
  const fs::path account = fs::path(file).replace_extension(".account");
  const std::string wholeAccount = R"({"userRecordName":"_fakeuser"})"
                                   "\n";
  ASSERT_EQ(fileAt(account), wholeAccount);

  const int rounds = crashRounds(GetParam());
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(trace(round));
    if (coin(4)) fs::remove_all(file.parent_path());
    const auto before = fileAt(file);
    const auto outcome = signIn(KilledRun{.killAt = pointUpTo(calibration.points)});
    ASSERT_TRUE(outcome.killedAtPoint || outcome.exitStatus == 0) << "the sign-in exited " << outcome.exitStatus;
    const auto after = fileAt(file);
    if (after != before) {
      EXPECT_TRUE(after && isWebAuthTokenFile(*after)) << ::testing::PrintToString(after);
    }
    if (after) {
      EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    }
    if (const auto kept = fileAt(account)) {
      EXPECT_EQ(*kept, wholeAccount);
    }

    ASSERT_EQ(signIn(KilledRun{}).exitStatus, 0);
    EXPECT_TRUE(isWebAuthTokenFile(fileAt(file).value_or("")));
    EXPECT_EQ(fileAt(account), wholeAccount);
    if (HasFailure()) break;
  }
}

// Killed at any file-changing call while it notes that the service ended the sign-in: the
// token or the note that takes its place is there whole, so the web services stay chosen, and
// the next sign-in ends the note.
TEST_P(Crash, ASignOutByTheServiceKilledWhileNotedLeavesTheTokenOrTheNote) {
  VELMO_REQUIRE_CLOUD_CONTAINER();
  const FakeCloudService service;
  const fs::path home = home_.home();
  const std::map<std::string, std::string> environment = service.programEnvironment(home);
  const std::string container = *AlertSchema::containerIdentifier();
  const WebAuthTokenFile tokens(CloudContainer::webAuthTokenFile(container, {{"VELMO_HOME", home.string()}}));
  const auto signIn = [&] {
    const ProgramRun run =
        runProgram(velmoCloudPath(), {{"sign-in", "--paste"}, environment, service.issueToken() + "\n"});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_TRUE(isWebAuthTokenFile(fileAt(tokens.file()).value_or("")));
    EXPECT_FALSE(fs::exists(tokens.signedOutFile()));
  };
  // Every token forgotten, the phone's stand-in meets the service's sign-out.
  const auto signedOut = [&](const KilledRun& run) {
    service.revokeTokens();
    return run.run(phoneSimPath(), {"zone"}, environment);
  };
  signIn();
  const auto calibration = signedOut(KilledRun{});
  if (calibration.exitStatus == KilledRun::notTraceable) GTEST_SKIP() << "ptrace is not permitted here";
  ASSERT_EQ(calibration.exitStatus, 1);
  ASSERT_GT(calibration.points, 0u);
  ASSERT_FALSE(fs::exists(tokens.file()));
  ASSERT_TRUE(fileAt(tokens.signedOutFile()));

  const int rounds = crashRounds(GetParam());
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(trace(round));
    signIn();
    const auto outcome = signedOut(KilledRun{.killAt = pointUpTo(calibration.points)});
    ASSERT_TRUE(outcome.killedAtPoint || outcome.exitStatus == 1) << "the stand-in exited " << outcome.exitStatus;
    const auto token = fileAt(tokens.file());
    const auto note = fileAt(tokens.signedOutFile());
    EXPECT_TRUE(token || note) << "neither the token nor the note";
    if (token) {
      EXPECT_TRUE(isWebAuthTokenFile(*token)) << *token;
    }
    if (note) {
      EXPECT_TRUE(note->ends_with("\n") && VelmoJSON::parseDate(note->substr(0, note->size() - 1))) << *note;
      EXPECT_EQ(fs::status(tokens.signedOutFile()).permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write);
    }
    EXPECT_EQ(CloudContainer::choose(container, {environment.begin(), environment.end()}).kind,
              CloudContainer::Choice::Kind::webServices);
    if (HasFailure()) break;
  }
  signIn();
}

// Killed at any file-changing call of the pass that writes a pending request's record into a
// new cloud database: the database still opens with the record whole or not there, and the
// next bridge writes it.
TEST_P(Crash, VelmoBridgeKilledWhileWritingARecordLeavesADatabaseTheNextPassWrites) {
  VELMO_REQUIRE_CLOUD_CONTAINER();
  HubWithTestRequest pending;
  const RunningHub& hub = pending.hub;
  const std::string record = "req." + MacIdentity::macID(hub.home()) + "." + pending.requestID + " test " + pending.keyID;

  const fs::path database = hub.home() / "cloud.sqlite";
  const PhoneSim phone{hub.home(), database};
  // The zone's request records; the later steps of a pass write records of their own.
  const auto requests = [](std::vector<std::string> zone) {
    std::erase_if(zone, [](const std::string& line) { return !line.starts_with("req."); });
    return zone;
  };
  const std::map<std::string, std::string> environment{
      {"VELMO_HOME", hub.home().string()}, {"VELMO_PORT", std::to_string(hub.port())}, {"VELMO_CLOUD_DB", database.string()}};
  const auto removeDatabase = [&] {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(database.string() + suffix);
  };
  // Ends at the write of the pass's summary line, the how-manieth write the calibration finds.
  int writes = 3;
  const auto killedPass = [&](std::size_t point) {
    return KilledRun{.killAt = point, .endCall = SYS_write, .endCount = writes}.run(bridgePath(), {}, environment);
  };
  const std::string summary = "sync: saved=1 deleted=0 published=1 left=0";
  KilledRun::Outcome calibration;
  for (;; ++writes) {
    ASSERT_LE(writes, 40) << "no summary line";
    removeDatabase();
    calibration = killedPass(0);
    if (calibration.exitStatus == KilledRun::notTraceable) GTEST_SKIP() << "ptrace is not permitted here";
    ASSERT_TRUE(calibration.ended);
    if (messages(hub.home()).back() == summary) break;
  }
  ASSERT_THAT(requests(phone.lines({"zone"})), ::testing::ElementsAre(record));

  const int rounds = crashRounds(GetParam());
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(trace(round));
    removeDatabase();
    const auto outcome = killedPass(pointUpTo(calibration.points));
    ASSERT_TRUE(outcome.killedAtPoint || outcome.ended) << "velmo-bridge exited " << outcome.exitStatus;
    const std::vector<std::string> left = requests(phone.lines({"zone"}));
    EXPECT_TRUE(left.empty() || left == std::vector{record}) << ::testing::PrintToString(left);

    // Connected, so that its pass has run and a stop finds it ready.
    const std::string connected = "hub connected: pending=1";
    const auto connections = count(messages(hub.home()), connected);
    auto next = startBridge(hub.home(), hub.port(), {{"VELMO_CLOUD_DB", database.string()}});
    awaitMessages(hub.home(), [&](const auto& lines) { return count(lines, connected) > connections; });
    EXPECT_THAT(requests(phone.await({"zone"}, [&](const auto& zone) { return requests(zone) == std::vector{record}; })),
                ::testing::ElementsAre(record));
    EXPECT_EQ(next->stop().status, 0) << next->standardError();
    if (HasFailure()) break;
  }
}

// Killed at any file-changing call of the pass that reads and deletes a phone's answer: the
// database still opens with the answer's record whole or gone, and the next bridge clears it.
TEST_P(Crash, VelmoBridgeKilledWhileDeletingAReplyLeavesADatabaseTheNextPassClears) {
  VELMO_REQUIRE_CLOUD_CONTAINER();
  HubWithTestRequest answered;
  const RunningHub& hub = answered.hub;
  const fs::path database = hub.home() / "cloud.sqlite";
  // A bridge makes the zone with the request's record, and deletes it once the request is
  // answered; from then on every pass finds the same: nothing pending, one answer to ignore.
  const auto runOnce = [&](const std::string& line) {
    auto bridge = startBridge(hub.home(), hub.port(), {{"VELMO_CLOUD_DB", database.string()}});
    EXPECT_TRUE(has(line)(awaitMessages(hub.home(), has(line)))) << line;
    EXPECT_EQ(bridge->stop().status, 0) << bridge->standardError();
  };
  runOnce("sync: saved=1 deleted=0 published=1 left=0");
  const ParsedResponse ack = hub.call(HTTPCall{"POST", "/v1/requests/" + answered.requestID + "/answer",
                                               {hub.bearer(), "Content-Type: application/json"}, R"({"decision":"ack"})"});
  ASSERT_EQ(ack.status, 200) << ack.body;
  runOnce("sync: saved=0 deleted=1 published=0 left=0");

  const PhoneSim phone{hub.home(), database};
  const std::map<std::string, std::string> environment{
      {"VELMO_HOME", hub.home().string()}, {"VELMO_PORT", std::to_string(hub.port())}, {"VELMO_CLOUD_DB", database.string()}};
  const auto replies = [&] {
    std::vector<std::string> out;
    for (const std::string& line : phone.lines({"zone"})) {
      if (line.starts_with("ans.")) out.push_back(line);
    }
    return out;
  };
  const auto writeAnswer = [&] {
    // An answer the hub no longer takes: ignored, and its record deleted.
    const std::vector<std::string> written = phone.lines({"answer", answered.requestID, "allow"});
    EXPECT_EQ(written.size(), 1u);
    return written.empty() ? std::string() : written.front() + " - " + answered.keyID;
  };
  // Ends at the write of the pass's summary line, the how-manieth write the calibration finds.
  int writes = 2;
  const auto killedPass = [&](std::size_t point) {
    return KilledRun{.killAt = point, .endCall = SYS_write, .endCount = writes}.run(bridgePath(), {}, environment);
  };
  KilledRun::Outcome calibration;
  for (;; ++writes) {
    ASSERT_LE(writes, 40) << "no summary line";
    writeAnswer();
    calibration = killedPass(0);
    if (calibration.exitStatus == KilledRun::notTraceable) GTEST_SKIP() << "ptrace is not permitted here";
    ASSERT_TRUE(calibration.ended);
    if (messages(hub.home()).back().starts_with("replies applied=")) break;
  }
  ASSERT_THAT(replies(), ::testing::IsEmpty());

  const int rounds = crashRounds(GetParam());
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(trace(round));
    const std::string record = writeAnswer();
    const auto outcome = killedPass(pointUpTo(calibration.points));
    ASSERT_TRUE(outcome.killedAtPoint || outcome.ended) << "velmo-bridge exited " << outcome.exitStatus;
    const std::vector<std::string> left = replies();
    EXPECT_TRUE(left.empty() || left == std::vector{record}) << ::testing::PrintToString(left);

    // Connected, so that its reply pass has run and a stop finds it ready.
    const std::string connected = "hub connected: pending=0";
    const auto connections = count(messages(hub.home()), connected);
    auto next = startBridge(hub.home(), hub.port(), {{"VELMO_CLOUD_DB", database.string()}});
    awaitMessages(hub.home(), [&](const auto& lines) { return count(lines, connected) > connections; });
    EXPECT_THAT(awaitReading<std::vector<std::string>>(replies, [](const auto& now) { return now.empty(); }),
                ::testing::IsEmpty());
    EXPECT_EQ(next->stop().status, 0) << next->standardError();
    if (HasFailure()) break;
  }
}

// velmo-release while it publishes into a channel folder, writes a site folder, seals an app or
// bumps the projects: every file is afterwards its old bytes or the new ones (partial archives only under
// hidden temporary names), and a publication or site run again ends where an uninterrupted
// one would have.
TEST_P(Crash, VelmoReleaseKilledWhileWritingLeavesEachFileOldOrNew) {
  const fs::path work = home_ / "work", pristine = home_ / "pristine";
  makeKeyPair(home_.path());
  for (int build = 10; build <= 13; ++build) {
    writeFile(home_ / ("build-" + std::to_string(build) + ".zip"), std::string(300'000, static_cast<char>('a' + build)));
  }
  const auto publish = [&](int build) {
    return std::vector<std::string>{"publish", "--zip", (home_ / ("build-" + std::to_string(build) + ".zip")).string(),
                                    "--version", "1.0", "--build", std::to_string(build), "--keep", "3",
                                    "--folder", (work / "D").string()};
  };
  const auto site = [&](int build) {
    return std::vector<std::string>{"site", "--zip", (home_ / ("build-" + std::to_string(build) + ".zip")).string(),
                                    "--version", "1.0", "--build", std::to_string(build), "--minimum-os", "6.1",
                                    "--notes", "n", "--base-url", "https://u.test/updates", "--key",
                                    (home_ / "K").string(), "--folder", (work / "S").string()};
  };
  const std::vector<std::string> bump{"bump", "--ios", "--mac", (work / "repo").string()};
  const std::vector<std::string> seal{"seal", (work / "app").string(), "--key", (home_ / "K").string(), "--team", "T"};
  writeFile(work / "app/bin/velmod", std::string(300'000, 'v'));
  writeFile(work / "app/share/velmo-dassik/Info.json", "{}");
  for (int build = 10; build <= 12; ++build) ASSERT_EQ(runRelease(publish(build)).status, 0);
  ASSERT_EQ(runRelease(site(12)).status, 0);
  writeFile(work / "repo/ios/project.yml", "name: iOS\n  CURRENT_PROJECT_VERSION: 41\n");
  writeFile(work / "repo/mac/project.yml", "CURRENT_PROJECT_VERSION: \"57\"\n\nMARKETING_VERSION: 1.3\n");
  fs::copy(work, pristine, fs::copy_options::recursive);
  const auto restore = [&] {
    fs::remove_all(work);
    fs::copy(pristine, work, fs::copy_options::recursive);
  };
  const std::vector<std::vector<std::string>> commands{publish(13), site(13), bump, seal};

  const int rounds = crashRounds(GetParam());
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(trace(round));
    const std::size_t chosen = std::uniform_int_distribution<std::size_t>(0, commands.size() - 1)(random_);
    const auto& arguments = commands[chosen];
    restore();
    const auto before = filesUnder(work);
    const auto whole = KilledRun{}.run(releaseToolPath(), arguments, {});
    if (whole.exitStatus == KilledRun::notTraceable) GTEST_SKIP() << "ptrace is not permitted here";
    ASSERT_EQ(whole.exitStatus, 0) << runRelease(arguments).err;
    const auto expected = filesUnder(work);
    ASSERT_NE(expected, before);
    restore();

    const auto killed = KilledRun{.killAt = pointUpTo(whole.points)}.run(releaseToolPath(), arguments, {});
    ASSERT_TRUE(killed.killedAtPoint || killed.exitStatus == 0);
    const auto after = filesUnder(work);
    std::set<fs::path> paths;
    for (const auto* files : {&before, &expected, &after}) {
      for (const auto& [path, bytes] : *files) paths.insert(path);
    }
    const auto at = [](const std::map<fs::path, std::string>& files, const fs::path& path) {
      const auto found = files.find(path);
      return found == files.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
    for (const fs::path& path : paths) {
      EXPECT_TRUE(at(after, path) == at(before, path) || at(after, path) == at(expected, path)) << path;
    }
    // A bump run again counts on from what the first one wrote.
    if (chosen < 2) {
      const auto again = runRelease(arguments);
      ASSERT_EQ(again.status, 0) << again.err;
      EXPECT_EQ(filesUnder(work), expected);
    }
    if (HasFailure()) break;
  }
}

// Every regular file under a folder by its path in it, hidden ones included.
std::map<fs::path, std::string> allFilesUnder(const fs::path& folder) {
  std::map<fs::path, std::string> out;
  std::error_code ignored;
  for (auto entry = fs::recursive_directory_iterator(folder, ignored); entry != fs::recursive_directory_iterator();
       entry.increment(ignored)) {
    if (entry->is_regular_file()) out[fs::relative(entry->path(), folder)] = contents(entry->path());
  }
  return out;
}

// velmo-updater while it appends to the updater log, records an attempt, writes the hub's
// hand-over marker or refreshes the HTTPS mirror: the log is its old lines with at most one more
// whole line, every other file its old bytes or the new ones (.last-check any time it holds),
// only temporary files besides, and the next run does its whole work.
TEST_P(Crash, VelmoUpdaterKilledWhileWritingLeavesEachFileOldOrNew) {
  if (!UpdateServer::installed()) GTEST_SKIP() << "python3 is not installed";
  UpdateServer server;
  const fs::path site = home_ / "site", user = home_ / "user", pristine = home_ / "pristine";
  writeFile(home_ / "build.zip", std::string(200'000, 'z'));
  SignedUpdateManifest::writeSiteFiles(home_ / "build.zip", "1.4.0", 140, "1", "n", server.url("/updates"), testKey(), site);
  const std::string zip = "VelmoDassik-1.4.0-140.zip";
  server.route({{"/updates/latest.json", {{"file", (site / "latest.json").string()}}},
                {"/updates/" + zip, {{"file", (site / zip).string()}}}});
  const std::map<std::string, std::string> environment{{"HOME", user.string()}, {"TZ", "UTC"}};
  const fs::path program = fs::path(VELMO_BINARY_DIR) / "tests" / "tools" / "velmo-updater";
  const std::vector<std::string> refresh{"refresh", "--manifest", server.url("/updates/latest.json"), "--key",
                                         testPublicKey(), "--build", "139", "--ca", UpdateServer::certificate().string(),
                                         "--force"};
  writeFile(home_ / "VelmoDassik.app/bin/velmod", "elf");
  const std::vector<std::vector<std::string>> commands{
      {"log", "staged 1.4.0 (140)"}, {"attempt", "140"}, refresh, {"handover", (home_ / "VelmoDassik.app").string()}};
  const fs::path log = ".velmo/updater.log", mirror = ".cache/io.velmodassik.mac/https-channel";
  // A user folder with a log, an attempts record and a mirror of an earlier refresh.
  ASSERT_EQ(KilledRun{}.run(program, {"log", "checking"}, environment).exitStatus, 0);
  ASSERT_EQ(KilledRun{}.run(program, {"attempt", "138"}, environment).exitStatus, 0);
  const auto first = KilledRun{}.run(program, refresh, environment);
  if (first.exitStatus == KilledRun::notTraceable) GTEST_SKIP() << "ptrace is not permitted here";
  ASSERT_EQ(first.exitStatus, 0);
  fs::copy(user, pristine, fs::copy_options::recursive);
  const auto restore = [&](bool withMirror) {
    fs::remove_all(user);
    fs::copy(pristine, user, fs::copy_options::recursive);
    if (!withMirror) fs::remove_all(user / mirror);
  };

  const int rounds = crashRounds(GetParam());
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(trace(round));
    const std::size_t chosen = std::uniform_int_distribution<std::size_t>(0, commands.size() - 1)(random_);
    const bool withMirror = coin(2);
    restore(withMirror);
    const auto before = allFilesUnder(user);
    const auto whole = KilledRun{}.run(program, commands[chosen], environment);
    ASSERT_EQ(whole.exitStatus, 0);
    const auto expected = allFilesUnder(user);
    restore(withMirror);

    const auto killed = KilledRun{.killAt = pointUpTo(whole.points)}.run(program, commands[chosen], environment);
    ASSERT_TRUE(killed.killedAtPoint || killed.exitStatus == 0);
    const auto after = allFilesUnder(user);
    const auto at = [](const std::map<fs::path, std::string>& files, const fs::path& path) {
      const auto found = files.find(path);
      return found == files.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
    for (const auto& [path, bytes] : after) {
      if (path.filename().string().ends_with(".tmp")) continue;
      if (path == log) {
        const std::string old = at(before, path).value_or("");
        const std::string added = bytes.substr(std::min(old.size(), bytes.size()));
        EXPECT_TRUE(bytes.starts_with(old) && (added.empty() || (added.ends_with(" staged 1.4.0 (140)\n") &&
                                                                 std::count(added.begin(), added.end(), '\n') == 1)))
            << ::testing::PrintToString(bytes);
      } else if (path.filename() == ".last-check") {
        EXPECT_TRUE(HTTPSUpdateChannel::decodeLastCheck(bytes)) << ::testing::PrintToString(bytes);
      } else {
        EXPECT_TRUE(bytes == at(before, path) || bytes == at(expected, path)) << path;
      }
    }
    // Run again whole, it does all its work (an attempt that was recorded already is recorded twice).
    ASSERT_EQ(KilledRun{}.run(program, commands[chosen], environment).exitStatus, 0);
    const auto again = allFilesUnder(user);
    for (const auto& [path, bytes] : expected) {
      if (chosen == 1 && path.filename() == "updater-attempts.json") {
        const auto builds = UpdaterAttempts::decode(at(again, path).value_or(""));
        EXPECT_TRUE(!builds.empty() && builds.back() == 140 && builds.front() == 138) << *at(again, path);
      } else if (path != log && path.filename() != ".last-check") {
        EXPECT_EQ(at(again, path), bytes) << path;
      }
    }
    if (HasFailure()) break;
  }
}

INSTANTIATE_TEST_SUITE_P(Batches, Crash, ::testing::Range(0, crashBatches));

// A run that keeps making calls, however slowly a busy machine lets it, goes on to its end; only
// one that makes none for a whole patience counts as hung.
TEST(KilledRunPatience, ASlowRunGoesOnAndAHungOneIsKilled) {
  TemporaryHome home;
  const std::string file = (home.path() / "f").string();
  const std::chrono::milliseconds patience{1000};
  // Some three patiences long, with a call every tenth of one.
  const auto slow = KilledRun{.patience = patience}.run(
      "/bin/sh", {"-c", "i=0; while [ $i -lt 25 ]; do : > '" + file + "'; /bin/sleep 0.1; i=$((i+1)); done"}, {});
  if (slow.exitStatus == KilledRun::notTraceable) GTEST_SKIP() << "ptrace is not permitted here";
  EXPECT_TRUE(slow.ended && slow.exitStatus == 0) << ending(slow);
  EXPECT_FALSE(slow.stalled);

  const auto hung =
      KilledRun{.patience = patience}.run("/bin/sh", {"-c", ": > '" + file + "'; while :; do :; done"}, {});
  EXPECT_FALSE(hung.ended);
  EXPECT_TRUE(hung.stalled);
}

}  // namespace
}  // namespace velmo::testing
