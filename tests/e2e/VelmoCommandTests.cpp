// velmo's request commands against the real velmod: list, answer and watch.

#include "tests/cli/RunProgram.h"
#include "tests/e2e/RunningHub.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <future>

namespace velmo::testing {
namespace {

// Runs the velmo program as a child process against one hub shared by the fixture's tests, and
// compares its exit status and output with what the hub itself holds. Each of these tests puts a
// request into the hub from a background call or a waiting hook, finds its id among the pending
// ones, answers it by that id and then collects the side that was waiting. Answering matters
// beyond the test itself, because the hub outlives it and two tests look for a request titled
// "Bash". The watch tests must first see one notice printed before they cause the event they are
// about. The last test stops its hub, so it starts one of its own.
class VelmoWithHub : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    hub = new RunningHub({}, [](const std::filesystem::path& home) {
      // Always relay, so a hook waits whoever sits at the computer.
      writeFile(home / "relay.json", R"({"awayAfterSeconds":120,"relayWhen":"always"})");
    });
  }
  static void TearDownTestSuite() {
    // A hub that died during the tests or shuts down badly fails the suite here, even when each
    // test passed.
    EXPECT_EQ(hub->process().stop().status, 0);
    delete hub;
  }
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so a hub that did not start is
    // reported as that and not as a missing request.
    ASSERT_THAT(hub->banner(), ::testing::HasSubstr("listening"));
  }

  static std::map<std::string, std::string> environment() {
    return {{"VELMO_HOME", hub->home().string()}, {"VELMO_PORT", std::to_string(hub->port())}};
  }
  // Runs the program to its end. The default input is an empty string, which is not the same as
  // nullopt: the hook tests use nullopt for input that does not end.
  static ProgramRun velmo(std::vector<std::string> arguments, std::optional<std::string> input = std::string()) {
    return runVelmo(std::move(arguments), environment(), std::move(input));
  }
  // Returns while the program is still running, for commands that block until something happens in
  // the hub. The caller owns it and collects its status with finish().
  static std::unique_ptr<Program> start(std::vector<std::string> arguments, std::optional<std::string> input = "") {
    return std::make_unique<Program>(velmoPath(), velmoInput(std::move(arguments), environment(), std::move(input)));
  }

  // The pending request with the title, once the hub lists it.
  static std::optional<nlohmann::json> pendingTitled(const std::string& title) {
    // A request without a title compares as an empty string instead of throwing.
    return hub->pendingOnce([&](const nlohmann::json& request) { return request.value("title", "") == title; });
  }

  static RunningHub* hub;
};
RunningHub* VelmoWithHub::hub = nullptr;

// An MCP question waits in the hub while the test lists and answers it from the command line.
TEST_F(VelmoWithHub, ListAndAnswerAnMCPQuestion) {
  // The async policy is needed: the call blocks until the question is answered, and a deferred one
  // would not even be sent before get(). If an assertion ends the test early, the future's
  // destructor still waits for the call to return.
  auto asked = std::async(std::launch::async, [] {
    const std::string call =
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"ask_user","arguments":)"
        R"({"question":"Ready?","options":["Yes","No"],"timeout_seconds":60}}})";
    return hub->call({"POST", "/mcp?client=probe", {hub->bearer(), "Content-Type: application/json"}, call});
  });
  const auto request = pendingTitled("Ready?");
  ASSERT_TRUE(request) << "the question never showed";
  const std::string id = request->at("id");

  const auto listed = velmo({"list"});
  EXPECT_EQ(listed.status, 0);
  // A substring match, so other requests that the shared hub lists do not disturb it.
  EXPECT_THAT(listed.out, ::testing::HasSubstr(id + "  mcp:probe  question  pending  Ready?  [Yes | No]\n"));
  const auto raw = velmo({"list", "--json", "--all"});
  EXPECT_EQ(raw.status, 0);
  const auto all = hub->call({"GET", "/v1/requests", {hub->bearer()}, ""});
  // The raw output is the hub's body byte for byte plus one line feed. Nothing may change in the
  // hub between the two reads; the question is still unanswered here.
  EXPECT_EQ(raw.out, all.body + "\n");

  // The refused answer must leave the question pending, since the next step answers it under the
  // same id.
  const auto misfit = velmo({"answer", id, "allow"});
  EXPECT_EQ(misfit.status, 1);
  EXPECT_EQ(misfit.err, "velmo: this kind of answer does not fit request " + id + "\n");

  // "hi" is neither Yes nor No: the offered options do not limit a spoken answer.
  const auto first = velmo({"answer", id, "say", "hi"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out + first.err, "");
  // get() returns once the answer has released the blocked call, so this also joins the thread.
  const auto reply = nlohmann::json::parse(asked.get().body, nullptr, false);
  EXPECT_EQ(reply["result"]["content"][0]["text"], "hi");

  const auto second = velmo({"answer", id, "say", "again"});
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err, "velmo: request " + id + " is already answered or expired\n");
  const auto unknown = velmo({"answer", "zzzzzz", "allow"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "velmo: no request zzzzzz (no pending request has that id; velmo list shows them)\n");
}

// The shell closes a quote that carries a combining mark and runs what follows it: the hub rates
// the command by that, reports the mark, and the list spells the mark out.
TEST_F(VelmoWithHub, ACommandBehindAMarkedQuoteIsRatedByWhatItRunsAndShownDisguised) {
  // The mark U+0301 attaches to the closing quote on screen, so the two look like one character
  // and the quote seems to stay open. The shell prints x with the mark, then runs rm.
  const std::string command = "echo \"x\"\u0301; rm -rf ~";
  const std::string revealed = "echo \"x\"\u2039U+0301\u203A; rm -rf ~";
  const nlohmann::json hookJSON = {{"hook_event_name", "PermissionRequest"}, {"session_id", "e2e-marked"},
                                   {"transcript_path", "/tmp/e2e.jsonl"},   {"cwd", "/tmp"},
                                   {"tool_name", "Bash"},                    {"tool_input", {{"command", command}}}};
  auto hook = start({"hook", "claude", "--wait", "60"}, hookJSON.dump());
  const auto request = pendingTitled("Bash");
  ASSERT_TRUE(request) << "the hook's request never reached the hub";
  const std::string id = request->at("id");
  EXPECT_EQ(request->at("detail"), command);
  // The argument is the "~" after the semicolon, which would be mere quoted text if the quote were
  // taken as still open.
  EXPECT_EQ(request->at("risk"), nlohmann::json({{"level", "high"}, {"code", "recursiveDelete"}, {"argument", "~"}}));
  // The detail above keeps the raw command; the readable form travels beside it, with a count of 1
  // for the single mark.
  EXPECT_EQ(request->at("disguised"), nlohmann::json({{"count", 1}, {"bidi", false}, {"text", revealed}}));

  const auto listed = velmo({"list"});
  EXPECT_EQ(listed.status, 0);
  EXPECT_THAT(listed.out, ::testing::HasSubstr(id + "  claude  permission  pending  Bash  " + revealed + "\n"));
  EXPECT_EQ(listed.out.find("\"\u0301"), std::string::npos);

  // Denying releases the hook, which would otherwise hold for up to its 60 seconds and leave a
  // "Bash" request for the next test to find.
  EXPECT_EQ(velmo({"answer", id, "deny"}).status, 0);
  EXPECT_EQ(hook->finish().status, 0);
}

// The list cuts a long detail after its 99th user-perceived character, never inside one: the
// rules that find them are the part of ICU's data that velmo carries.
TEST_F(VelmoWithHub, ALongDetailIsCutBetweenWholeCharacters) {
  std::string command = "echo ", kept = command;
  for (int i = 0; i < 120; ++i) command += "\U0001F44D\U0001F3FD";  // a thumb with its skin tone: one character
  // "echo " is 5 characters and 94 thumbs make 99, so the ellipsis follows the 94th of 120. Each
  // thumb is two code points, so a cut after 99 code points would keep just 47 of them.
  for (int i = 0; i < 94; ++i) kept += "\U0001F44D\U0001F3FD";
  const nlohmann::json hookJSON = {{"hook_event_name", "PermissionRequest"},
                                   {"session_id", "e2e-long"},
                                   {"transcript_path", "/tmp/e2e.jsonl"},
                                   {"cwd", "/tmp"},
                                   {"tool_name", "Bash"},
                                   {"tool_input", {{"command", command}}}};
  auto hook = start({"hook", "claude", "--wait", "60"}, hookJSON.dump());
  // Matching on the whole detail shows that the hub keeps all 120 thumbs; the cut belongs to the
  // list.
  const auto request = hub->pendingOnce([&](const nlohmann::json& r) { return r.value("detail", "") == command; });
  ASSERT_TRUE(request) << "the hook's request never reached the hub";
  const std::string id = request->at("id");

  const auto listed = velmo({"list"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_THAT(listed.out, ::testing::HasSubstr(id + "  claude  permission  pending  Bash  " + kept + "\u2026\n"));

  EXPECT_EQ(velmo({"answer", id, "deny"}).status, 0);
  EXPECT_EQ(hook->finish().status, 0);
}

// Sends notices until the watcher prints one, so that it is known to follow the stream.
std::optional<std::string> noticeSeenBy(RunningHub& hub, Program& watch) {
  const std::string notify =
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"notify_user","arguments":{"message":"hello"}}})";
  std::optional<std::string> line;
  eventually(
      [&] {
        // Each round sends a new notice, because one sent before the watcher was connected may not
        // reach it. Several can therefore be on their way when the first line is read, and the
        // caller has to skip the rest.
        hub.call({"POST", "/mcp?client=probe", {hub.bearer(), "Content-Type: application/json"}, notify});
        return (line = watch.readLine(std::chrono::milliseconds(50))).has_value();
      },
      programPatience);
  return line;
}

TEST_F(VelmoWithHub, WatchPrintsEachRequestEventAsItHappens) {
  auto watch = start({"watch"});
  const auto notice = noticeSeenBy(*hub, *watch);
  ASSERT_TRUE(notice) << "watch printed nothing";
  EXPECT_THAT(*notice, ::testing::MatchesRegex("notice  [a-z]{6}  mcp:probe  notice  answered  Notice  hello"));

  // Started after the first notice was seen, or the creation event could pass before the watcher
  // follows the stream.
  auto hook = start({"hook", "claude", "--wait", "60"}, permissionHook);
  const auto request = pendingTitled("Bash");
  ASSERT_TRUE(request);
  const std::string id = request->at("id");
  std::optional<std::string> created;
  // Skips the surplus notices. The null check ends the loop when the watcher prints nothing more.
  do created = watch->readLine();
  while (created && created->starts_with("notice  "));
  EXPECT_EQ(created, "request.created  " + id + "  claude  permission  pending  Bash  rm -rf build");
  EXPECT_EQ(velmo({"answer", id, "allow"}).status, 0);
  // The notices were all sent before the hook started, so the line after the creation must be the
  // resolution.
  EXPECT_EQ(watch->readLine(), "request.resolved  " + id + "  claude  permission  answered  Bash  rm -rf build");
  EXPECT_EQ(hook->finish().status, 0);
}

TEST(VelmoWatch, EndsWithExitOneWhenTheHubStops) {
  RunningHub hub;
  Program watch(velmoPath(), velmoInput({"watch"}, {{"VELMO_HOME", hub.home().string()},
                                                    {"VELMO_PORT", std::to_string(hub.port())}}));
  // Without this the hub might stop before the watcher had connected, and the test would not cover
  // the loss of a running stream.
  ASSERT_TRUE(noticeSeenBy(hub, watch));
  EXPECT_EQ(hub.process().stop().status, 0);
  const auto run = watch.finish();
  EXPECT_EQ(run.status, 1);
  // Either message will do, but both go with exit status 1.
  EXPECT_THAT(run.err, ::testing::AnyOf("velmo: the hub closed the event stream\n",
                                        "velmo: the hub is not reachable on http://127.0.0.1:" +
                                            std::to_string(hub.port()) + "\n"));
}

}  // namespace
}  // namespace velmo::testing
