// `velmo listen` against the real velmod: Claude Code woken by a phone message, its listener's
// goodbye, Codex and Cursor handed their kept messages at their next stop; and a phone on the
// LAN reading, marking read, forgetting and sending.

#include "tests/cli/RunProgram.h"
#include "tests/e2e/PairedPhone.h"
#include "tests/e2e/RunningHub.h"

#include "VelmoShared/Conversations/ListenWake.h"

#include <sys/prctl.h>

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <future>
#include <thread>

namespace velmo::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Exercises the two ways a message reaches an agent: a Claude listener that stays alive and is
// woken, and Codex or Cursor commands that run once and take what was queued. ListenHub seeds one
// conversation for each agent through hook calls, so a test can send to a known session straight
// away and read the delivery state back from the hub. Tests with a live listener must wait until
// the hub reports it as listening before they send, signal or kill, since the process starts on
// its own time. The LAN test goes through the same conversations with a paired phone in place of
// the local calls.
const std::string claudeStop = R"({"hook_event_name":"Stop","session_id":"s1","transcript_path":"/t.jsonl"})";

// A hub with messaging on for the three agents that listen, and a conversation of each.
class ListenHub {
 public:
  // The home is prepared while the hub member is being built, and the hook calls follow in the
  // body, when there is a hub to take them. Each conversation starts with one message, a count the
  // LAN test relies on.
  explicit ListenHub(std::vector<std::string> arguments = {}, std::map<std::string, std::string> environment = {},
                     const std::function<void(const std::filesystem::path&)>& prepare = {})
      : hub(std::move(arguments),
            [&](const std::filesystem::path& home) {
              writeFile(home / "messaging.json", R"({"allowed":{"claude":true,"codex":true,"cursor":true}})");
              // An empty std::function would throw when called. The caller's step runs second, so
              // it finds messaging.json already there.
              if (prepare) prepare(home);
            },
            std::move(environment)) {
    hook("claude", {{"hook_event_name", "Stop"}, {"session_id", "s1"}, {"last_assistant_message", "Ready."}});
    hook("codex", {{"hook_event_name", "Stop"}, {"session_id", "c1"}, {"last_assistant_message", "Patched."}});
    // Cursor names its session in conversation_id and its reply in text, yet the conversation is
    // looked up by "u1" like the others.
    hook("cursor", {{"hook_event_name", "afterAgentResponse"}, {"conversation_id", "u1"}, {"text", "Looked."}});
  }

  void hook(const std::string& agent, const json& body) const {
    EXPECT_EQ(hub.call(hub.hook(agent, body.dump(), "?wait=1")).status, 200) << agent;
  }
  ParsedResponse send(const json& body) const {
    return hub.call(HTTPCall{"POST", "/v1/send", {hub.bearer(), "Content-Type: application/json"}, body.dump()});
  }
  json conversation(const std::string& agent, const std::string& session) const {
    return hub.conversation(agent, session);
  }
  // True once the claude session's listening is `listening`; false after the patience.
  bool listeningBecomes(bool listening, std::chrono::milliseconds patience = hubPatience) const {
    // A conversation without the field counts as not listening, so waiting for false also succeeds
    // when the field is absent.
    return eventually([&] { return conversation("claude", "s1").value("listening", false) == listening; }, patience);
  }
  std::map<std::string, std::string> environment() const {
    return {{"VELMO_HOME", hub.home().string()}, {"VELMO_PORT", std::to_string(hub.port())}};
  }
  ProgramRun velmo(std::vector<std::string> arguments, std::string input) const {
    return runVelmo(std::move(arguments), environment(), std::move(input));
  }
  // Starts a listener for session s1, the one the constructor seeded, and returns while it runs.
  // The caller has to end it by a message, a signal or the loss of its parent.
  std::unique_ptr<Program> listener() const {
    return std::make_unique<Program>(velmoPath(), velmoInput({"listen", "claude"}, environment(), claudeStop));
  }

  RunningHub hub;
};

TEST(VelmoListen, APhoneMessageWakesClaudeNoEarlierThanTwoAndAHalfSecondsIn) {
  const ListenHub hub;
  ASSERT_THAT(hub.hub.banner(), ::testing::HasSubstr("listening"));
  // Taken before the launch, so a slow start lengthens the measured time and cannot break the
  // lower bound.
  const auto started = std::chrono::steady_clock::now();
  const auto listener = hub.listener();
  ASSERT_TRUE(hub.listeningBecomes(true));
  // One second in, the message arrives about 1.5 seconds before the listener may return, so it has
  // to hold it back. A fixed point in time counts the wait for listening towards that second.
  std::this_thread::sleep_until(started + 1s);
  const ParsedResponse sent = hub.send({{"agent", "claude"}, {"sessionID", "s1"}, {"text", "hi there"}});
  EXPECT_EQ(sent.body, R"({"status":"delivered"})");
  const ProgramRun run = listener->finish();
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2500ms);
  // Exit status 2 with the text on stderr is how a Claude Code Stop hook hands words to the agent;
  // stdout stays empty.
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Message from the user (sent from their iPhone via Velmo Dassik): hi there\n");
  // A wake-up is no goodbye: the lease ends when the agent carries on.
  EXPECT_EQ(hub.conversation("claude", "s1")["messages"].back()["delivery"]["state"], "delivered");
}

TEST(VelmoListen, SIGTERMMidPollSaysGoodbye) {
  const ListenHub hub;
  const auto listener = hub.listener();
  // A signal sent sooner could hit the program before it handles SIGTERM, and the default action
  // would end it without a goodbye.
  ASSERT_TRUE(hub.listeningBecomes(true));
  ::kill(listener->pid(), SIGTERM);
  EXPECT_EQ(listener->finish().status, 0);
  // Read once, without patience: the goodbye must have reached the hub before the process ended.
  EXPECT_EQ(hub.conversation("claude", "s1")["listening"], false);
}

// The agent that ran the hook goes away without a word: the listener, handed to another
// parent, says goodbye within the parent check's interval.
TEST(VelmoListen, ALostParentSaysGoodbyeWithinSixSeconds) {
  const ListenHub hub;
  // Orphans come to this process, so that the listener's exit can be read.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  ProgramInput shell;
  // A background command in a non-interactive shell gets /dev/null as its input, so the shell
  // first keeps its own input as descriptor 3 and passes that on. $0 is the velmo path, echo $!
  // reports the listener's pid, and wait keeps the shell alive as its parent. The listener's
  // output goes to /dev/null so that it does not hold the shell's pipe open after the kill.
  shell.arguments = {"-c", R"(exec 3<&0; "$0" listen claude <&3 >/dev/null 2>&1 & echo $!; wait)",
                     velmoPath().string()};
  shell.environment = hub.environment();
  shell.input = claudeStop;
  Program parent("/bin/sh", shell);
  const std::optional<std::string> pid = parent.readLine();
  ASSERT_TRUE(pid);
  ASSERT_TRUE(hub.listeningBecomes(true));
  ::kill(parent.pid(), SIGKILL);
  const auto killed = std::chrono::steady_clock::now();
  parent.finish();
  // Six seconds and half a second of slack.
  EXPECT_TRUE(hub.listeningBecomes(false, 6500ms));
  int status = -1;
  // waitpid works on one's own children, which the orphan has become through the subreaper
  // setting. It blocks until the listener exits, so the time check below covers the exit as well
  // as the goodbye.
  ASSERT_EQ(::waitpid(std::stoi(*pid), &status, 0), std::stoi(*pid));
  EXPECT_LE(std::chrono::steady_clock::now() - killed, 6500ms);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST(VelmoListen, CodexAndCursorTakeTheirKeptMessagesAtTheirNextStop) {
  const ListenHub hub;
  // The second text has a leading space and a trailing line feed, and comes out below as plain
  // "b".
  for (const std::string text : {"a", " b\n"}) {
    EXPECT_EQ(hub.send({{"agent", "codex"}, {"sessionID", "c1"}, {"text", text}}).body, R"({"status":"queued"})");
  }
  const std::string codexStop = R"({"hook_event_name":"Stop","session_id":"c1"})";
  // One stop takes both messages, oldest first, joined by a blank line inside a single JSON reply.
  const ProgramRun first = hub.velmo({"listen", "codex"}, codexStop);
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.out,
            R"({"decision":"block","reason":"Message from the user (sent from their iPhone via Velmo Dassik): a\n\n)"
            R"(Message from the user (sent from their iPhone via Velmo Dassik): b"})");
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(hub.conversation("codex", "c1")["messages"].back()["delivery"]["state"], "delivered");
  // Messages are handed over once: the second stop finds none and prints nothing, so the agent may
  // stop.
  const ProgramRun second = hub.velmo({"listen", "codex"}, codexStop);
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out, "");

  EXPECT_EQ(hub.send({{"agent", "cursor"}, {"sessionID", "u1"}, {"text", "and docs/"}}).body, R"({"status":"queued"})");
  // An aborted stop must not use up the message. It stays queued, and the completed stop after it
  // gets it.
  const ProgramRun aborted =
      hub.velmo({"listen", "cursor"}, R"({"hook_event_name":"stop","status":"aborted","conversation_id":"u1"})");
  EXPECT_EQ(aborted.status, 0);
  EXPECT_EQ(aborted.out, "");
  EXPECT_EQ(hub.conversation("cursor", "u1")["messages"].back()["delivery"]["state"], "queued");
  const ProgramRun completed =
      hub.velmo({"listen", "cursor"}, R"({"hook_event_name":"stop","status":"completed","conversation_id":"u1"})");
  EXPECT_EQ(completed.out,
            R"({"followup_message":"Message from the user (sent from their iPhone via Velmo Dassik): and docs/"})");
}

TEST(VelmoListen, APairedPhoneReadsMarksForgetsAndSendsOverTheLAN) {
  const auto lanPort = freePort();
  // The phone needs the hub's home, which is first known inside the callback, hence the optional.
  // Declared before the hub, it is also destroyed after it.
  std::optional<PairedPhone> phone;
  const ListenHub hub({"--lan"}, {{"VELMO_LAN_PORT", std::to_string(lanPort)}, {"VELMO_LAN_BIND", "127.0.0.1"}},
                      [&](const std::filesystem::path& home) { phone.emplace(home, lanPort); });
  // A second Codex message: the list below still carries one message per conversation, while the
  // single conversation returns both.
  hub.hook("codex", {{"hook_event_name", "Stop"}, {"session_id", "c1"}, {"last_assistant_message", "Again."}});
  int calls = 0;
  // Numbers the requests r-1, r-2 and so on, so that no two share an id.
  const auto call = [&](RemoteOp op, RemoteArgs args = {}, std::chrono::seconds wait = HTTP::testing::patience) {
    return phone->call(op, "r-" + std::to_string(++calls), std::move(args), wait);
  };
  const auto session = [](std::string agent, std::string sessionID) {
    RemoteArgs args;
    args.agent = std::move(agent);
    args.sessionID = std::move(sessionID);
    return args;
  };

  const json listed = call(RemoteOp::conversations);
  ASSERT_TRUE(listed.value("ok", false)) << listed.dump();
  const json& conversations = listed["result"]["conversations"];
  ASSERT_EQ(conversations.size(), 3u);
  for (const json& c : conversations) EXPECT_EQ(c["messages"].size(), 1u) << c.dump();
  const std::int64_t version = listed["result"]["version"];
  EXPECT_GT(version, 0);
  const json whole = call(RemoteOp::conversation, session("codex", "c1"));
  EXPECT_EQ(whole["result"]["conversation"]["messages"].size(), 2u);
  EXPECT_EQ(call(RemoteOp::conversation, session("codex", "nobody"))["error"], "unknown_conversation");

  // A read mark past the hub's clock is held at its now.
  RemoteArgs mark = session("codex", "c1");
  mark.upTo = std::chrono::system_clock::now() + 1h;
  // Rounded down to the second so that a reply without fractions still passes: 5.7 becomes 5, and
  // a mark written as 5 is not earlier.
  const auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const json marked = call(RemoteOp::markRead, mark);
  ASSERT_TRUE(marked.value("ok", false)) << marked.dump();
  const std::optional<Date> lastRead = VelmoJSON::parseDate(marked["result"]["lastReadAt"].get<std::string>());
  ASSERT_TRUE(lastRead);
  EXPECT_GE(*lastRead, before);
  EXPECT_LE(*lastRead, std::chrono::system_clock::now());

  EXPECT_EQ(call(RemoteOp::forget, session("cursor", "u1"))["result"]["forgotten"], true);
  // Forgetting what is already gone answers false.
  EXPECT_EQ(call(RemoteOp::forget, session("cursor", "u1"))["result"]["forgotten"], false);

  RemoteArgs message = session("codex", "c1");
  message.text = "carry on";
  const json sent = call(RemoteOp::send, message);
  EXPECT_EQ(sent["result"], json({{"status", "queued"}})) << sent.dump();
  RemoteArgs noText = session("codex", "c1");
  EXPECT_EQ(call(RemoteOp::send, noText)["error"], "invalid_args");

  // A poll that is up to date on conversations waits for the next change.
  const json current = call(RemoteOp::conversations);
  // Read again because the conversations have changed since the first listing, and a poll with an
  // old version would have no reason to wait.
  const std::int64_t seen = current["result"]["version"];
  RemoteArgs poll;
  poll.cursor = -1;
  const std::int64_t cursor = call(RemoteOp::poll, poll)["result"]["cursor"];
  poll.cursor = cursor;
  poll.wait = 20;
  poll.messages = seen;
  // Calls the phone directly with an id of its own, as the numbering lambda would change its
  // counter from another thread. The arguments are captured by reference and must stay untouched
  // until get().
  auto waiting = std::async(std::launch::async, [&] { return phone->call(RemoteOp::poll, "r-poll", poll, 30s); });
  // Still unanswered after 300 ms, so the reply further down is due to the hook call and not to an
  // immediate return.
  EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout);
  hub.hook("claude", {{"hook_event_name", "Stop"}, {"session_id", "s1"}, {"last_assistant_message", "Done."}});
  ASSERT_EQ(waiting.wait_for(hubPatience), std::future_status::ready);
  const json polled = waiting.get();
  ASSERT_TRUE(polled.value("ok", false)) << polled.dump();
  // One hook call moves the version on by exactly one.
  EXPECT_EQ(polled["result"]["messages"], seen + 1);
}

}  // namespace
}  // namespace velmo::testing
