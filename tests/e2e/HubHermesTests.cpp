// The real velmod with a fake hermes (VELMO_HERMES_BIN) whose gateway is a WebSocket server in
// this process: the Hermes plug-in's posted turns, and the gateway's titles on a paired phone's
// list of conversations, also when the gateway is elsewhere, silent, or its attach never ends;
// and a phone's message to a gateway port that another user holds.

#include "tests/Support/Eventually.h"
#include "tests/Support/FakeHermes.h"
#include "tests/Support/StrangersListener.h"
#include "tests/Support/WebSocketServer.h"
#include "tests/e2e/PairedPhone.h"
#include "tests/e2e/RunningHub.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <dirent.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace velmo::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The gateway's WebSocket server on a thread of its own.
class Gateway {
 public:
  // The thread is started last, after the server has been built on io_, and runs the loop that
  // serves it.
  explicit Gateway(WebSocketServer::Answer answer, WebSocketServerOptions options = {})
      : server_(std::in_place, io_, std::move(answer), std::move(options)), thread_([this] { io_.run(); }) {}
  // The order matters: the loop is stopped and the thread joined before the server is destroyed,
  // so no handler can still be running on it, and io_ outlives both. Destroying a thread that has
  // not been joined would end the test process.
  ~Gateway() {
    work_.reset();
    io_.stop();
    thread_.join();
    server_.reset();
  }
  WebSocketServer& server() { return *server_; }

 private:
  boost::asio::io_context io_;
  // Keeps run() from returning while the server has nothing to do; without it the thread could end
  // before the hub connects.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{io_.get_executor()};
  // Held in an optional so that the destructor can end it by hand, after the join.
  std::optional<WebSocketServer> server_;
  std::thread thread_;
};

// Answers session.list with the sessions given.
WebSocketServer::Answer listing(json sessions) {
  // The sessions are captured by value, because the returned function is called long after listing
  // has returned.
  return [sessions](const std::string& message) {
    const json request = json::parse(message);
    return std::vector<std::string>{
        json{{"jsonrpc", "2.0"}, {"id", request["id"]}, {"result", {{"sessions", sessions}}}}.dump()};
  };
}

WebSocketServer::Answer silent() {
  // An empty vector means no message goes back, so the connection stands but the request is never
  // answered.
  return [](const std::string&) { return std::vector<std::string>{}; };
}

// A hub on the LAN with the fake hermes, and a phone paired with it.
struct HermesHub {
  explicit HermesHub(const std::string& attachOutput, const std::string& before = "")
      : lanPort(freePort()),
        hermes(folder.path(), attachOutput, 0, before),
        hub({"--lan"}, [this](const std::filesystem::path& home) { phone.emplace(home, lanPort); },
            {{"VELMO_LAN_PORT", std::to_string(lanPort)},
             {"VELMO_LAN_BIND", "127.0.0.1"},
             {"VELMO_HERMES_BIN", hermes.path().string()}}) {}

  ParsedResponse post(const std::string& target, const std::string& body) {
    return hub.call(HTTPCall{"POST", target, {hub.bearer()}, body});
  }
  json conversations(std::chrono::seconds wait = HTTP::testing::patience) {
    // The counter gives a new request id each time, r-list-1, then r-list-2. A sealed request
    // repeated under the same id is refused as a replay.
    return phone->call(RemoteOp::conversations, "r-list-" + std::to_string(++calls), {}, wait);
  }

  // Members are built in this order, and it has to stay: hermes needs folder, and hub comes after
  // lanPort, hermes and phone because its arguments and callback use them. On the way out the hub
  // goes first, while the fake's folder still exists.
  std::uint16_t lanPort;
  TemporaryHome folder;
  FakeHermes hermes;
  std::optional<PairedPhone> phone;
  RunningHub hub;
  int calls = 0;
};

// Tells three cases apart: the title, nullopt for a conversation without one, and a fixed text
// when the conversation is not listed. A test that expects nullopt therefore fails if the
// conversation is missing altogether.
std::optional<std::string> titleOf(const json& answer, const std::string& session) {
  for (const json& conversation : answer["result"]["conversations"]) {
    if (conversation["sessionID"] == session) {
      return conversation.contains("title") ? std::optional<std::string>(conversation["title"]) : std::nullopt;
    }
  }
  return "(no such conversation)";
}

// Children of `parent` that have ended and were not reaped.
std::vector<int> zombiesOf(pid_t parent) {
  std::vector<int> out;
  DIR* proc = ::opendir("/proc");
  while (dirent* entry = proc ? ::readdir(proc) : nullptr) {
    const std::string name = entry->d_name;
    // Process folders in /proc have names made of digits alone; the rest are skipped.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat("/proc/" + name + "/stat");
    std::string line;
    std::getline(stat, line);
    // The process name stands in parentheses and may itself hold blanks or parentheses, so the
    // last one is searched for. From "12 (a) b) Z 7" the rest is "Z 7": state Z, parent 7. A
    // process that vanished since the listing gives an empty line and is skipped.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    int ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && state == 'Z') out.push_back(std::stoi(name));
  }
  if (proc) ::closedir(proc);
  return out;
}

TEST(HubHermes, PostedTurnsEnterTheConversations) {
  HermesHub hermes(FakeHermes::attachOutput("ws://127.0.0.1:1/"));
  // This route takes turns for hermes and turns down another agent's name, even though the hub
  // knows codex elsewhere.
  const ParsedResponse codex = hermes.post("/v1/messages", R"({"agent":"codex","sessionID":"x","text":"hi"})");
  EXPECT_EQ(codex.status, 400);
  EXPECT_EQ(codex.body, R"({"error":"invalid_message"})");
  // The user text here is a notice and not something a person typed. The final check expects only
  // the reply "ok" from this turn.
  EXPECT_EQ(hermes.post("/v1/messages", R"({"agent":"hermes","sessionID":"h1","user":"[ASYNC DELEGATION BATCH COMPLETE] x","text":"ok","turnID":"t1"})").body,
            R"({"ok":true})");
  EXPECT_EQ(hermes.post("/v1/messages", R"({"agent":"hermes","sessionID":"h1","user":"Ship it","turnID":"t2"})").body,
            R"({"ok":true})");
  // Turn t2 is posted a second time, now with its reply. The user text must not be added again, so
  // the two posts leave one "Ship it" and one "Shipped.".
  EXPECT_EQ(hermes.post("/v1/messages", R"({"agent":"hermes","sessionID":"h1","user":"Ship it","text":"Shipped.","turnID":"t2"})").body,
            R"({"ok":true})");
  EXPECT_EQ(hermes.post("/v1/activity", R"({"agent":"hermes","sessionID":"h1","state":"idle"})").body,
            R"({"ok":true,"changed":false})");
  const ParsedResponse large = hermes.post("/v1/activity", std::string(4'097, ' '));
  EXPECT_EQ(large.status, 400);
  EXPECT_EQ(large.body, R"({"error":"invalid_args"})");

  const json h1 = hermes.hub.conversation("hermes", "h1");
  ASSERT_TRUE(h1.is_object());
  std::vector<std::string> texts;
  for (const json& message : h1["messages"]) texts.push_back(message["text"]);
  EXPECT_EQ(texts, (std::vector<std::string>{"ok", "Ship it", "Shipped."}));
}

TEST(HubHermes, APhonesListCarriesTheGatewaysTitlesReadOnceAMinute) {
  // The blanks and the line break around the title must be gone when it reaches the phone. The
  // second session has no title and is unknown to the hub, so it must not disturb the first.
  Gateway gateway(listing(json::parse(R"([{"session_id":"h1","title":"  Fix the build \n"},{"session_id":"h7"}])")));
  HermesHub hermes(FakeHermes::attachOutput(gateway.server().url("/api/ws")));
  // No Hermes conversation yet: the gateway is not asked.
  ASSERT_TRUE(hermes.conversations().value("ok", false));
  EXPECT_TRUE(hermes.hermes.runs().empty());

  ASSERT_EQ(hermes.post("/v1/messages", R"({"agent":"hermes","sessionID":"h1","text":"ok"})").status, 200);
  const json listed = hermes.conversations();
  ASSERT_TRUE(listed.value("ok", false)) << listed.dump();
  EXPECT_EQ(titleOf(listed, "h1"), "Fix the build");
  // The second list follows at once, so the title comes from what was read before. The counts
  // below prove it: one run of hermes and one connection for both lists.
  EXPECT_EQ(titleOf(hermes.conversations(), "h1"), "Fix the build");
  EXPECT_EQ(hermes.hermes.runs().size(), 1u);
  ASSERT_EQ(gateway.server().sessions().size(), 1u);
  EXPECT_EQ(gateway.server().sessions()[0].offered, "velmo-test");
}

// A phone's message to a Hermes session goes in through the gateway, resumed then submitted; the
// gateway's "running" reads as taken.
TEST(HubHermes, APhonesMessageIsSubmittedThroughTheGateway) {
  Gateway gateway([](const std::string& message) {
    const json request = json::parse(message);
    // Any method but prompt.submit gets an empty result, which is enough for the resume that comes
    // first.
    const json result = request["method"] == "prompt.submit" ? json{{"status", "running"}} : json::object();
    return std::vector<std::string>{json{{"jsonrpc", "2.0"}, {"id", request["id"]}, {"result", result}}.dump()};
  });
  HermesHub hermes(FakeHermes::attachOutput(gateway.server().url("/api/ws")));
  // Written when the hub has already been constructed: permission to message hermes takes effect
  // without a restart.
  writeFile(hermes.hub.home() / "messaging.json", R"({"allowed":{"hermes":true}})");
  // The posted turn makes session h1 known to the hub before a message is sent to it.
  ASSERT_EQ(hermes.post("/v1/messages", R"({"agent":"hermes","sessionID":"h1","text":"ok"})").status, 200);

  const ParsedResponse sent = hermes.post("/v1/send", R"({"agent":"hermes","sessionID":"h1","text":"hi"})");
  EXPECT_EQ(sent.status, 200);
  EXPECT_EQ(sent.body, R"({"status":"queued"})");
  const auto sessions = gateway.server().sessions();
  // Both requests have to travel over one connection, with ids counting up from 1 and the resume
  // ahead of the submit.
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].offered, "velmo-test");
  ASSERT_EQ(sessions[0].received.size(), 2u);
  const json resume = json::parse(sessions[0].received[0]), submit = json::parse(sessions[0].received[1]);
  EXPECT_EQ(resume["method"], "session.resume");
  EXPECT_EQ(resume["id"], 1);
  EXPECT_EQ(resume["params"]["session_id"], "h1");
  EXPECT_EQ(submit["method"], "prompt.submit");
  EXPECT_EQ(submit["id"], 2);
  EXPECT_EQ(submit["params"]["session_id"], "h1");
  EXPECT_EQ(submit["params"]["text"], "hi");
  // The submission id must have the form of a lower-case UUID, groups of 8, 4, 4, 4 and 12 hex
  // digits. It is made for the call, so its form is checked and not its value.
  EXPECT_THAT(submit["params"]["submission_id"].get<std::string>(),
              ::testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"));

  const json h1 = hermes.hub.conversation("hermes", "h1");
  ASSERT_TRUE(h1.is_object());
  ASSERT_FALSE(h1["messages"].empty());
  const json last = h1["messages"].back();
  EXPECT_EQ(last["text"], "hi");
  // The sender was told "queued", yet the stored message is already delivered, because the
  // gateway's answer had arrived by then. The session also counts as working from here on.
  EXPECT_EQ(last["delivery"]["state"], "delivered");
  EXPECT_EQ(h1["activity"]["state"], "working");
}

TEST(HubHermes, AGatewayElsewhereIsNeverConnectedTo) {
  Gateway elsewhere(listing(json::parse(R"([{"session_id":"h1","title":"Stolen"}])")), {.address = "127.0.0.2"});
  HermesHub hermes(FakeHermes::attachOutput(elsewhere.server().url()));
  ASSERT_EQ(hermes.post("/v1/messages", R"({"agent":"hermes","sessionID":"h1","text":"ok"})").status, 200);
  const json listed = hermes.conversations();
  ASSERT_TRUE(listed.value("ok", false)) << listed.dump();
  EXPECT_EQ(titleOf(listed, "h1"), std::nullopt);
  // The attach did run, so the hub had the address in hand and turned it down. The list still
  // succeeds, just without a title.
  EXPECT_EQ(hermes.hermes.runs().size(), 1u);
  EXPECT_EQ(elsewhere.server().connections(), 0u);
}

TEST(HubHermes, AGatewayPortOfAnotherUserGetsNothingAndTheMessageFails) {
  // The test needs a listener owned by a second user. Where that cannot be arranged it is skipped
  // with the reason.
  if (const std::string why = withoutStranger(); !why.empty()) GTEST_SKIP() << why;
  const std::uint16_t port = freePort();
  // It would take the upgrade and answer every prompt "running".
  StrangersListener stranger(port, {.answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                              "Connection: Upgrade\r\nSec-WebSocket-Protocol: velmo-test\r\n\r\n"});
  ASSERT_TRUE(stranger.ready());
  HermesHub hermes(FakeHermes::attachOutput("ws://127.0.0.1:" + std::to_string(port) + "/api/ws"));
  writeFile(hermes.hub.home() / "messaging.json", R"({"allowed":{"hermes":true}})");
  ASSERT_EQ(hermes.post("/v1/messages", R"({"agent":"hermes","sessionID":"h1","text":"ok"})").status, 200);

  const ParsedResponse sent = hermes.post("/v1/send", R"({"agent":"hermes","sessionID":"h1","text":"secret plans"})");
  EXPECT_EQ(sent.status, 502);
  EXPECT_EQ(sent.body, R"({"error":"send_failed"})");
  EXPECT_EQ(hermes.hermes.runs().size(), 1u);
  const json h1 = hermes.hub.conversation("hermes", "h1");
  ASSERT_TRUE(h1.is_object());
  ASSERT_FALSE(h1["messages"].empty());
  // A failed send is not lost: the message stays in the conversation, marked as failed, and the
  // caller gets a 502.
  EXPECT_EQ(h1["messages"].back()["text"], "secret plans");
  EXPECT_EQ(h1["messages"].back()["delivery"]["state"], "failed");
  // Not even the upgrade request may reach the listener, so the port's owner has to be checked
  // before the first byte is sent.
  EXPECT_EQ(stranger.received(), "");
}

// A silent gateway, and an attach whose child keeps its output open, hold the list until the
// deadline while the hub goes on serving; nothing is left behind.
TEST(HubHermes, ASlowGatewayHoldsOnlyItsOwnCallUntilTheDeadline) {
  Gateway quiet(silent());
  HermesHub silentGateway(FakeHermes::attachOutput(quiet.server().url()));
  TemporaryHome sleeper;
  const std::filesystem::path sleeperPid = sleeper.path() / "pid";
  // The shell puts sleep in the background, where it inherits the script's output. The pipe
  // therefore stays open after the script itself has ended, and a hub that reads to the end of the
  // output would wait for the sleep. Its pid is saved for the clean-up.
  HermesHub heldOutput(FakeHermes::attachOutput("ws://127.0.0.1:1/"), "sleep 25 & echo $! > '" + sleeperPid.string() + "'");
  // Declared after both hubs on purpose: when an assertion returns early, the futures go first,
  // and their destructors wait for the running calls, which still use the hubs.
  std::vector<std::future<json>> lists;
  for (HermesHub* hub : {&silentGateway, &heldOutput}) {
    ASSERT_EQ(hub->post("/v1/messages", R"({"agent":"hermes","sessionID":"h1","text":"ok"})").status, 200);
    // Each list runs on its own thread, so both hubs are held at the same time. The phone's 30 s
    // leaves the hub time to reach its own deadline first.
    lists.push_back(std::async(std::launch::async, [hub] { return hub->conversations(30s); }));
  }
  for (HermesHub* hub : {&silentGateway, &heldOutput}) {
    // Waits until the attach has begun; only then does the next call show that the hub serves
    // others while a list is held.
    eventually([&] { return !hub->hermes.runs().empty(); }, hubPatience);
    EXPECT_EQ(hub->hub.call(HTTPCall{}).status, 200);
  }
  // A wait of zero just looks at the state. Neither list may be finished, or the calls above would
  // not have run beside a held one.
  for (std::future<json>& list : lists) EXPECT_EQ(list.wait_for(0s), std::future_status::timeout);

  for (std::size_t i = 0; i < lists.size(); ++i) {
    const json listed = lists[i].get();
    ASSERT_TRUE(listed.value("ok", false)) << i << " " << listed.dump();
    EXPECT_EQ(titleOf(listed, "h1"), std::nullopt);
  }
  ASSERT_EQ(quiet.server().sessions().size(), 1u);
  eventually([&] { return quiet.server().sessions()[0].ended; }, hubPatience);
  // 1000 is WebSocket's code for a normal closure: at the deadline the hub says goodbye and does
  // not just drop the connection.
  EXPECT_EQ(quiet.server().sessions()[0].closeCode, 1000);
  for (HermesHub* hub : {&silentGateway, &heldOutput}) {
    const pid_t pid = hub->hub.process().pid();
    // An ended child stays a zombie until its parent waits for it, so this fails if the hub gives
    // up on an attach without reaping it. The check is repeated below so that a failure prints the
    // pids.
    eventually([&] { return zombiesOf(pid).empty(); }, hubPatience);
    EXPECT_THAT(zombiesOf(pid), ::testing::IsEmpty());
  }
  int child = 0;
  std::ifstream(sleeperPid) >> child;
  // The sleep may still be running. The guard matters because child stays 0 if the pid could not
  // be read, and kill with 0 would signal the test's own process group.
  if (child > 0) ::kill(child, SIGKILL);
}

}  // namespace
}  // namespace velmo::testing
