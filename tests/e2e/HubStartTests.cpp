// Starts from the phone against the real velmod, whose terminal is tmux on a socket folder of the
// test's own and whose claude is a stand-in that writes down its words: the start route, its
// remembered outcome, its refusals, a terminal that cannot be opened, the rate limit, and the
// start operation of the sealed LAN link.

#include "Platform/Process/DetachedProcess.h"
#include "Platform/Process/Executable.h"
#include "VelmoShared/Pairing/PairingStore.h"
#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/Home/VelmoEnvironment.h"
#include "VelmoShared/Start/StartRequest.h"
#include "VelmoShared/Start/StartSettings.h"
#include "tests/Support/Eventually.h"
#include "tests/Support/Ports.h"
#include "tests/e2e/PairedPhone.h"
#include "tests/e2e/RunningHub.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <regex>

namespace velmo::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

class HubStart : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here returns before tmp is set, and TearDown still runs, so an empty tmp is what
    // tells it that there is nothing to stop.
    if (!Executable::find("/usr/bin:/bin", "tmux") || !Executable::isExecutableFile("/bin/zsh")) {
      GTEST_SKIP() << "tmux and zsh are needed";
    }
    // Symbolic links are resolved first because the tests compare folders in replies and log lines
    // as plain strings.
    tmp = fs::canonical(scratch.path());
    project = (tmp / "proj").string();
    fs::create_directory(project);
    fs::create_directory(tmp / "tmux");
    // printf repeats its format for each argument, so every word lands on a line of its own, and
    // the single > makes each run replace the words of the one before.
    writeFile(tmp / "fc", "#!/bin/sh\nprintf '%s\\n' \"$@\" >" + (tmp / "argv").string() + "\n");
    fs::permissions(tmp / "fc", static_cast<fs::perms>(0755));
  }
  void TearDown() override {
    if (tmp.empty()) return;
    // The tmux server of this test's own socket folder, and no other.
    if (fs::is_directory(tmp / "tmux")) {
      // tmux finds its server through TMUX_TMPDIR, so this must be the folder that environment()
      // was given. Dereferencing find() relies on SetUp having found tmux before it set tmp.
      auto stop = DetachedProcess::spawn(*Executable::find("/usr/bin:/bin", "tmux"), {"tmux", "kill-server"},
                                         EnvironmentMap{{"TMUX_TMPDIR", (tmp / "tmux").string()}});
      // The status is ignored: kill-server fails when no start got as far as opening a server,
      // which is the normal end of a test with refusals only.
      stop.wait();
    }
  }

  // The socket folder is a parameter so that a test can name a path where tmux cannot work.
  std::map<std::string, std::string> environment(const fs::path& tmuxFolder) const {
    return {{"VELMO_TERMINAL", "tmux"},
            {"TMUX_TMPDIR", tmuxFolder.string()},
            {"VELMO_CLAUDE_BIN", (tmp / "fc").string()},
            {"VELMO_CODEX_BIN", ""},
            {"VELMO_HERMES_BIN", ""}};
  }
  // Used both to prepare a home before the hub listens and to change the settings under a running
  // one.
  void allow(const fs::path& home, bool enabled) const {
    StartSettings(enabled, std::vector<std::string>{project}).save(home);
  }

  // The query is appended to the path as it stands, so it has to bring its own question mark, as
  // in "?via=icloud".
  static HTTPCall startCall(const RunningHub& hub, const json& body, std::string query = "") {
    return HTTPCall{"POST", "/v1/start" + query, {hub.bearer(), "Content-Type: application/json"},
                    VelmoJSON::encode(body)};
  }
  // The hub remembers an outcome under startID, so a test needs a new id for each start that
  // should be judged afresh.
  json startBody(const std::string& startID, const std::string& folder, const std::string& prompt) const {
    return json{{"agent", "claude"}, {"folder", folder}, {"prompt", prompt}, {"startID", startID}};
  }

  TemporaryHome scratch;
  // Only a path: scratch owns the folder. It stays empty when SetUp skips.
  fs::path tmp;
  std::string project;
};

TEST_F(HubStart, AClaudeStartRunsTheAgentWithThePromptAsOneWordAndIsRememberedAndRefusedByTheRules) {
  // Chosen before the launch because the phone further down has to connect to the same port.
  const std::uint16_t lanPort = freePort();
  auto extra = environment(tmp / "tmux");
  extra["VELMO_LAN_PORT"] = std::to_string(lanPort);
  extra["VELMO_LAN_BIND"] = "127.0.0.1";
  RunningHub hub({"--lan"}, [&](const fs::path& home) { allow(home, true); }, extra);
  ASSERT_THAT(hub.banner(), HasSubstr("listening"));

  // Quotes, a command substitution and backticks: a shell that read this text would create the
  // file pwned and break the prompt into other words.
  const std::string prompt = "fix \"it\" $(touch " + (tmp / "pwned").string() + ") `id`";
  // The two leading spaces and the newline are missing from the words expected below, so the hub
  // has to trim the prompt.
  const json body = startBody("probe-0001", project, "  " + prompt + "\n");
  const ParsedResponse first = hub.call(startCall(hub, body));
  ASSERT_EQ(first.status, 200) << first.body;
  const json reply = json::parse(first.body);
  const std::string session = reply.value("sessionID", "");
  EXPECT_TRUE(std::regex_match(session, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")));
  // The raw bytes are compared, so key order and spacing count as well as the values. The json
  // object sorts its keys, which puts agent first and startID last.
  EXPECT_EQ(first.body, VelmoJSON::encode(json{
                            {"agent", "claude"}, {"folder", project}, {"sessionID", session}, {"startID", "probe-0001"}}));

  // The reply can come before the agent has run. Waiting for four lines, not just for the file,
  // avoids reading it half written.
  ASSERT_TRUE(eventually([&] { return lines(tmp / "argv").size() == 4; }, hubPatience));
  // The session id in the reply is the one the agent was given, and "--" keeps a prompt that
  // begins with a dash from being read as an option.
  EXPECT_THAT(lines(tmp / "argv"), ElementsAre("--session-id", session, "--", prompt));
  EXPECT_FALSE(fs::exists(tmp / "pwned"));
  const fs::path starts = hub.home() / "starts";
  // The files that carry the start to the terminal are removed once they have served, which may be
  // a moment after the agent wrote its words.
  EXPECT_TRUE(eventually([&] { return fs::is_directory(starts) && fs::is_empty(starts); }, hubPatience));
  EXPECT_TRUE(hub.process().says("velmod: started claude in " + project + " from the iPhone (local)\n"));

  const json listed = json::parse(hub.call(HTTPCall{"GET", "/v1/requests", {hub.bearer()}, ""}).body);
  // Takes the list either bare or wrapped in an object under "requests".
  const auto notices = listed.is_array() ? listed : listed.value("requests", json::array());
  ASSERT_EQ(notices.size(), 1u) << listed;
  EXPECT_EQ(notices[0].value("title", ""), "Started from iPhone");
  // The notice names the folder by its last part, proj, where the log line gives the full path.
  EXPECT_EQ(notices[0].value("detail", ""), "Claude Code in proj: " + prompt);

  // Sent again: the same answer, and nothing runs.
  fs::remove(tmp / "argv");
  const ParsedResponse again = hub.call(startCall(hub, body));
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body, first.body);

  // The new session's first turn, reported from another folder, is linked to the start.
  const json stop{{"hook_event_name", "Stop"}, {"session_id", session}, {"cwd", (tmp / "elsewhere").string()},
                  {"last_assistant_message", "Fixed."}};
  ASSERT_EQ(hub.call(hub.hook("claude", stop.dump(), "?wait=1")).status, 200);
  const json conversation = hub.conversation("claude", session);
  ASSERT_TRUE(conversation.is_object());
  // The session id alone can tie the two together, as the reported cwd is not the folder of the
  // start.
  EXPECT_EQ(conversation.value("startID", ""), "probe-0001");

  // The allowed folder in another spelling, then remote start switched off.
  const ParsedResponse slash = hub.call(startCall(hub, startBody("probe-0002", project + "/", prompt)));
  // The trailing slash is enough for a refusal: the folder must match the allowed spelling
  // exactly.
  EXPECT_EQ(slash.status, 403);
  EXPECT_EQ(slash.body, R"({"error":"start_folder_not_allowed"})");

  // Over the sealed link, with the hello that offers it first.
  PairedPhone phone(hub.home(), lanPort);
  const json hello = phone.call(RemoteOp::hello, "r-hello-1");
  // Compared as parsed JSON, so here the order of the keys does not matter.
  EXPECT_EQ(hello["result"]["start"],
            json::parse(R"({"agents":["claude"],"comingLater":["gemini","cursor"],"enabled":true,"folders":[{"path":")" +
                        project + R"("}]})"));
  RemoteArgs args;
  args.agent = "claude";
  args.folder = project;
  args.text = "from the link";
  // On the link clientID plays the part of startID, and the reply gives it back under that name.
  args.clientID = "probe-lan-01";
  const json lan = phone.call(RemoteOp::start, "r-start-1", args);
  ASSERT_TRUE(lan.value("ok", false)) << lan;
  const RemoteStarted started = RemoteStarted::fromJSON(lan["result"]);
  EXPECT_EQ(started.startID, "probe-lan-01");
  EXPECT_EQ(started.folder, project);
  // The session id is optional, and it is dereferenced below.
  ASSERT_TRUE(started.sessionID);
  EXPECT_TRUE(hub.process().says("velmod: started claude in " + project + " from the iPhone (lan)\n"));
  // The argv file was removed before the repeat, so it has to be written anew, and the prompt in
  // it shows which start did that.
  ASSERT_TRUE(eventually([&] { return lines(tmp / "argv").size() == 4; }, hubPatience));
  EXPECT_THAT(lines(tmp / "argv"), ElementsAre("--session-id", *started.sessionID, "--", "from the link"));
  // The repeat of the first start ran nothing: its one line stays the only one of its channel.
  const std::string& log = hub.process().standardError();
  std::size_t local = 0;
  // Each search begins one character after the last hit, so every occurrence is counted once.
  for (auto at = log.find("from the iPhone (local)"); at != std::string::npos;
       at = log.find("from the iPhone (local)", at + 1)) {
    ++local;
  }
  EXPECT_EQ(local, 1u);

  // Saved under the running hub: the next request must already see it, without a restart.
  allow(hub.home(), false);
  // A fresh id, so that the answer cannot be a remembered outcome.
  const ParsedResponse off = hub.call(startCall(hub, startBody("probe-0003", project, prompt)));
  EXPECT_EQ(off.status, 403);
  EXPECT_EQ(off.body, R"({"error":"start_disabled"})");
  const ParsedResponse options = hub.call(HTTPCall{"GET", "/v1/start/options", {hub.bearer()}, ""});
  EXPECT_EQ(options.status, 200);
  // Switched off, the options still name the agents but no longer any folder.
  EXPECT_EQ(options.body, R"({"agents":["claude"],"comingLater":["gemini","cursor"],"enabled":false,"folders":[]})");
  EXPECT_EQ(hub.process().stop().status, 0);
}

TEST_F(HubStart, ATerminalThatCannotBeOpenedFailsTheStartLeavesNoScriptAndStillTakesASlot) {
  // tmux cannot make its socket folder under a plain file.
  writeFile(tmp / "not-a-folder", "");
  RunningHub hub({}, [&](const fs::path& home) { allow(home, true); }, environment(tmp / "not-a-folder"));
  ASSERT_THAT(hub.banner(), HasSubstr("listening"));
  const fs::path starts = hub.home() / "starts";
  // Five failures use up the limit, each under its own id so that none is answered from memory.
  for (int i = 1; i <= 5; ++i) {
    const std::string id = "fail-000" + std::to_string(i);
    const ParsedResponse failed = hub.call(startCall(hub, startBody(id, project, "go"), "?via=icloud"));
    EXPECT_EQ(failed.status, 502) << id;
    EXPECT_EQ(failed.body, R"({"error":"start_launch_failed"})");
    // The prompt file outlives the failed start, but the command script must not, or it could
    // still be run later.
    EXPECT_TRUE(fs::exists(starts / (id + ".prompt"))) << id;
    EXPECT_FALSE(fs::exists(starts / (id + ".command"))) << id;
  }
  // The text stops at the parenthesis because the reason inside it comes from the failure itself.
  EXPECT_TRUE(hub.process().says("velmod: start claude refused: the Terminal window could not be opened ("));
  // The sixth start comes without the query that the five had, so both ways in draw on the same
  // limit.
  const ParsedResponse limited = hub.call(startCall(hub, startBody("fail-0006", project, "go")));
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.body, R"({"error":"start_rate_limited"})");
  EXPECT_FALSE(fs::exists(tmp / "argv"));
  EXPECT_EQ(hub.process().stop().status, 0);
}

TEST_F(HubStart, AFolderThatAnotherUserMadeOrMaySwapIsRefusedAndNoAgentRuns) {
  if (::geteuid() != 0) GTEST_SKIP() << "a folder of another user needs root to make it as that user";
  // The stranger must reach the shared folder: the scratch folder opens for traversal.
  fs::permissions(tmp, static_cast<fs::perms>(0755));
  const fs::path shared = tmp / "shared";  // as /tmp
  fs::create_directory(shared);
  // With the sticky bit anyone may add entries, but only an entry's owner, the folder's owner or
  // root may rename or remove them.
  fs::permissions(shared, static_cast<fs::perms>(01777));
  const std::string theirs = (shared / "theirs").string();
  const std::string mine = (shared / "mine").string();
  fs::create_directory(mine);
  const fs::path open = tmp / "open";
  const std::string swappable = (open / "proj").string();
  fs::create_directories(swappable);
  // No sticky bit here: any user could move proj away and put another folder in its place. The
  // mode is set separately because the umask narrows what create_directories makes.
  fs::permissions(open, static_cast<fs::perms>(0777));
  RunningHub hub({}, [&](const fs::path& home) {
    // All three folders are on the allowed list, so a refusal has to come from who controls the
    // folder. The first does not exist yet, so the hub must look again when the start arrives.
    StartSettings(true, std::vector<std::string>{theirs, swappable, mine}).save(home);
  }, environment(tmp / "tmux"));
  ASSERT_THAT(hub.banner(), HasSubstr("listening"));

  // The allowed folder is missing; another user makes it, with project settings of their own.
  auto stranger = DetachedProcess::spawn(
      "/usr/bin/setpriv", {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sh", "-c",
                           "mkdir -p \"$0/.claude\" && echo '{\"hooks\":{}}' >\"$0/.claude/settings.json\"", theirs});
  // With sh -c the word after the script becomes $0, here the folder to make. Status 0 means that
  // both the folder and its settings file were written.
  ASSERT_EQ(stranger.wait(), 0);
  ASSERT_TRUE(fs::exists(fs::path(theirs) / ".claude/settings.json"));

  const fs::path starts = hub.home() / "starts";
  // One folder fails by its own owner, the other by the folder above it.
  const struct {
    const char* id;
    std::string folder, why;
  } refusals[] = {
      {"theirs-0001", theirs, "it belongs to another user"},
      {"swap-0001", swappable, "the folder " + open.string() + " above it is writable by others"},
  };
  for (const auto& [id, folder, why] : refusals) {
    const ParsedResponse refused = hub.call(startCall(hub, startBody(id, folder, "go"), "?via=icloud"));
    EXPECT_EQ(refused.status, 403) << folder;
    // The caller gets the same general code in both cases, and only the hub's log tells the
    // reason.
    EXPECT_EQ(refused.body, R"({"error":"start_folder_not_allowed"})") << folder;
    EXPECT_TRUE(hub.process().says("velmod: start claude refused: " + folder + " cannot be used: " + why + "\n"))
        << hub.process().standardError();
    // Refused before any start file was written, so no terminal and no agent.
    EXPECT_FALSE(fs::exists(starts / (std::string(id) + ".prompt"))) << folder;
    EXPECT_FALSE(fs::exists(starts / (std::string(id) + ".command"))) << folder;
  }

  // A folder of ours in the same shared folder starts: only what the stranger can change is refused.
  const ParsedResponse started = hub.call(startCall(hub, startBody("mine-0001", mine, "go")));
  ASSERT_EQ(started.status, 200) << started.body;
  ASSERT_TRUE(eventually([&] { return lines(tmp / "argv").size() == 4; }, hubPatience));
  EXPECT_EQ(lines(tmp / "argv").back(), "go");
  EXPECT_THAT(hub.process().standardError(), Not(HasSubstr("started claude in " + theirs)));
  EXPECT_THAT(hub.process().standardError(), Not(HasSubstr("started claude in " + swappable)));
  EXPECT_EQ(hub.process().stop().status, 0);
}

TEST_F(HubStart, TheStartRouteTakesAtMostSixtyFourKilobytesOfAStartRequest) {
  RunningHub hub({}, [&](const fs::path& home) { allow(home, true); }, environment(tmp / "tmux"));
  // The prompt alone fills 65,536 bytes, so the fields around it push the body over the limit.
  const json big = startBody("size-0001", project, std::string(65'536, 'x'));
  const ParsedResponse tooLarge = hub.call(startCall(hub, big));
  EXPECT_EQ(tooLarge.status, 400);
  EXPECT_EQ(tooLarge.body, R"({"error":"invalid_args"})");
  // Missing fields, an array in place of an object, and JSON that breaks off: all get the same
  // answer as a body that is too large.
  for (const std::string bad : {R"({"agent":"claude"})", "[]", "{"}) {
    const ParsedResponse refused =
        hub.call(HTTPCall{"POST", "/v1/start", {hub.bearer(), "Content-Type: application/json"}, bad});
    EXPECT_EQ(refused.status, 400) << bad;
    EXPECT_EQ(refused.body, R"({"error":"invalid_args"})") << bad;
  }
  // At 4001 characters the body is well under the size limit, so the request is read and the
  // answer can name the prompt as the problem.
  const ParsedResponse prompt = hub.call(startCall(hub, startBody("size-0002", project, std::string(4001, 'x'))));
  EXPECT_EQ(prompt.status, 400);
  EXPECT_EQ(prompt.body, R"({"error":"start_invalid_prompt"})");
  EXPECT_EQ(hub.process().stop().status, 0);
}

}  // namespace
}  // namespace velmo::testing
