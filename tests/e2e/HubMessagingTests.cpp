// The real velmod: agents' turn hooks as conversations, `velmo listen`'s long poll, and messages
// from the phone into sessions with their images, kept messages and refusals.

#include "tests/e2e/RunningHub.h"

#include "VelmoShared/Conversations/ListenWake.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <regex>

namespace velmo::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Each test starts a velmod of its own and drives it over HTTP the way agents and the phone do. A
// Stop hook creates a conversation, a listen request waits on it, and a send either answers that
// waiting request or is queued for the next one. The outcome is read back as the conversation's
// JSON, which holds the messages, their delivery states and the listening flag. Tests that need a
// waiting listener open the request on a second connection and poll for that flag before they act.
class Hub {
 public:
  // `prepare` runs after messaging.json is written, so it can add files to the home folder or
  // replace that one.
  explicit Hub(const std::string& messaging, const std::function<void(const fs::path&)>& prepare = {})
      : hub(std::vector<std::string>{}, [&](const fs::path& home) {
          writeFile(home / "messaging.json", messaging);
          if (prepare) prepare(home);
        }) {}

  RunningHub hub;

  HTTPCall post(std::string target, const json& body) const {
    return HTTPCall{"POST", std::move(target), {hub.bearer(), "Content-Type: application/json"}, body.dump()};
  }
  ParsedResponse call(std::string target, const json& body) const { return hub.call(post(std::move(target), body)); }
  // `wait=1` limits a hook that the hub would hold for an answer to one second.
  ParsedResponse hook(const std::string& agent, const json& body) const {
    return hub.call(hub.hook(agent, body.dump(), "?wait=1"));
  }
  json conversation(const std::string& agent, const std::string& session) const {
    return hub.conversation(agent, session);
  }
  // A request that stays open: its answer is read later.
  std::unique_ptr<Client> open(std::string target, const json& body) const {
    // The caller keeps the client until it has read the answer; `call` would block here, before
    // the test could send what releases the request.
    auto client = std::make_unique<Client>(hub.port());
    client->send(post(std::move(target), body).bytes());
    return client;
  }
  // Once `holds` is true of the conversation, or after the patience.
  json conversationOnce(const std::string& agent, const std::string& session,
                        const std::function<bool(const json&)>& holds) const {
    json c;
    // The null check comes first because `value()` on a null json throws. After a timeout the last
    // conversation fetched is returned, possibly null, so callers still have to check what they
    // get.
    eventually([&] { return !(c = conversation(agent, session)).is_null() && holds(c); }, hubPatience);
    return c;
  }
  // An open listen request gives no sign that it has arrived, so the flag is polled instead.
  // Without this a message could overtake the listener and be queued. A timeout is not reported
  // here; it shows in the expectations that follow.
  void waitForListener(const std::string& session = "s1") const {
    conversationOnce("claude", session, [](const json& c) { return c.value("listening", false); });
  }
  void reply(const std::string& agent, const std::string& session, const std::string& text) const {
    // A failed ASSERT leaves only this method, not the test that called it.
    ASSERT_EQ(hook(agent, {{"hook_event_name", "Stop"}, {"session_id", session}, {"last_assistant_message", text}}).status,
              200);
  }
};

// Keeps the conversation's order, so front() is the earliest user message and back() the latest.
// The argument must be an object with `messages`, since the const operator[] does not check for a
// missing key.
std::vector<json> userMessages(const json& conversation) {
  std::vector<json> out;
  for (const json& m : conversation["messages"]) {
    if (m["role"] == "user") out.push_back(m);
  }
  return out;
}

// MARK: Hooks and the listen route

TEST(HubMessaging, AStopHookBecomesAChatThatTheListenerWaitsOn) {
  const Hub hub(R"({"allowed":{"claude":true}})");
  ASSERT_THAT(hub.hub.banner(), ::testing::HasSubstr("listening"));
  const fs::path project = hub.hub.home().parent_path() / "proj";
  // The title comes from the last part of `cwd`, here "proj", and the text is stored trimmed: "
  // Done.\n" becomes "Done.".
  const json stop{{"hook_event_name", "Stop"}, {"session_id", "s1"}, {"cwd", project.string()},
                  {"last_assistant_message", "  Done.\n"}};
  // The conversation changes nothing in the hook's answer.
  const ParsedResponse answered = hub.hook("claude", stop);
  EXPECT_EQ(answered.status, 200);
  // The answer to another Stop hook serves as the baseline. Its session id starts with a dot, a
  // form the listen route refuses.
  EXPECT_EQ(answered.body, hub.hook("claude", json{{"hook_event_name", "Stop"}, {"session_id", ".not-recorded"},
                                                   {"last_assistant_message", "x"}}).body);
  const json c = hub.conversation("claude", "s1");
  ASSERT_EQ(c["messages"].size(), 1u);
  EXPECT_EQ(c["messages"][0]["role"], "assistant");
  EXPECT_EQ(c["messages"][0]["text"], "Done.");
  EXPECT_EQ(c["title"], "proj");
  EXPECT_EQ(c["activity"]["state"], "done");
  EXPECT_EQ(c["lastReadAt"], "1970-01-01T00:00:00Z");
  EXPECT_EQ(c["canSend"], true);
  EXPECT_EQ(c["sendSupport"], "live");

  const auto started = std::chrono::steady_clock::now();
  // Nothing arrives for this listener, so the request is held for its full two seconds and then
  // answered with a request to listen again.
  const ParsedResponse rearmed = hub.call("/v1/listen/claude?wait=2&rearm=1", {{"sessionID", "s1"}, {"listenerID", "L1"}});
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_EQ(rearmed.status, 200);
  EXPECT_EQ(rearmed.body, R"({"rearm":true})");
  // The session still counts as listening although no request is open now, which bridges the gap
  // until the listener's next poll.
  EXPECT_EQ(hub.conversation("claude", "s1")["listening"], true);

  // The same listener signs off: `leaving` clears the flag that the rearm answer had left set.
  const ParsedResponse left =
      hub.call("/v1/listen/claude?wait=2&rearm=1", {{"sessionID", "s1"}, {"listenerID", "L1"}, {"leaving", true}});
  EXPECT_EQ(left.status, 204);
  EXPECT_EQ(left.body, "");
  EXPECT_EQ(hub.conversation("claude", "s1")["listening"], false);
}

TEST(HubMessaging, APromptAtTheMacReleasesTheListenerAndARelayedPhoneMessageIsNotRecordedAgain) {
  const Hub hub(R"({"allowed":{"claude":true}})");
  hub.reply("claude", "s1", "Ready.");
  // With a wait of 600 seconds, the answer read below can only come from the prompt, not from the
  // wait running out.
  auto listening = hub.open("/v1/listen/claude?wait=600", {{"sessionID", "s1"}});
  hub.waitForListener();
  EXPECT_EQ(hub.hook("claude", {{"hook_event_name", "UserPromptSubmit"}, {"session_id", "s1"}, {"prompt", "next"}}).status,
            200);
  // The agent already has the prompt, so the listener is released with 204 and no text, unlike the
  // 200 that carries a phone message.
  EXPECT_EQ(listening->readResponse().status, 204);
  json c = hub.conversation("claude", "s1");
  EXPECT_EQ(c["messages"].back()["text"], "next");
  EXPECT_EQ(c["messages"].back()["role"], "user");
  EXPECT_EQ(c["activity"]["state"], "working");

  hub.reply("claude", "s1", "Ok.");
  auto again = hub.open("/v1/listen/claude?wait=600", {{"sessionID", "s1"}});
  hub.waitForListener();
  // This is the form in which a phone message reaches the agent's session, so the hub must
  // recognise it when it comes back as a prompt.
  hub.hook("claude", {{"hook_event_name", "UserPromptSubmit"}, {"session_id", "s1"},
                      {"prompt", ListenWake::reminder("from the phone")}});
  EXPECT_EQ(again->readResponse().status, 204);
  c = hub.conversation("claude", "s1");
  // The three are "Ready.", "next" and "Ok."; recording the relayed prompt would make a fourth. It
  // still sets the state to working.
  EXPECT_EQ(c["messages"].size(), 3u);
  EXPECT_EQ(c["activity"]["state"], "working");
}

TEST(HubMessaging, OnlyClaudeAndNextStopAgentsListen) {
  const Hub hub(R"({"allowed":{"claude":true}})");
  const ParsedResponse gemini = hub.call("/v1/listen/gemini", {{"sessionID", "s1"}});
  EXPECT_EQ(gemini.status, 400);
  EXPECT_EQ(gemini.body, R"({"error":"invalid_args"})");
  // codex is accepted although messaging.json does not allow it and c1 has no conversation in this
  // hub.
  EXPECT_EQ(hub.call("/v1/listen/codex", {{"sessionID", "c1"}}).status, 204);
  // An id that starts with a dot and a body without `sessionID` are both refused as bad arguments.
  EXPECT_EQ(hub.call("/v1/listen/claude", {{"sessionID", ".bad"}}).status, 400);
  EXPECT_EQ(hub.call("/v1/listen/claude", {{"session", "s1"}}).status, 400);
}

// MARK: Sending

class HubSending : public ::testing::Test {
 protected:
  // Both agents get a conversation but no listener, so a send is queued unless the test opens a
  // listen request first. hermes is allowed but has no conversation.
  void SetUp() override {
    ASSERT_THAT(hub.hub.banner(), ::testing::HasSubstr("listening"));
    hub.reply("claude", "s1", "Ready.");
    hub.reply("codex", "c1", "Patched.");
  }
  ParsedResponse send(const json& body) const { return hub.call("/v1/send", body); }

  // GoogleTest builds a new fixture object for each test, so no queue or conversation carries over
  // between tests.
  Hub hub{R"({"allowed":{"claude":true,"codex":true,"hermes":true}})"};
};

TEST_F(HubSending, AWaitingListenerTakesTheMessageOnceWhateverTheRepeats) {
  auto listening = hub.open("/v1/listen/claude?wait=60", {{"sessionID", "s1"}});
  hub.waitForListener();
  const json message{{"agent", "claude"}, {"sessionID", "s1"}, {"text", "hi there"}, {"clientID", "c1"}};
  const ParsedResponse sent = send(message);
  EXPECT_EQ(sent.status, 200);
  EXPECT_EQ(sent.body, R"({"status":"delivered"})");
  const ParsedResponse woken = listening->readResponse();
  EXPECT_EQ(woken.status, 200);
  EXPECT_EQ(woken.body, R"({"text":"hi there"})");

  // The repeat has the same `clientID`, so it gets the first answer again and adds no second user
  // message.
  EXPECT_EQ(send(message).body, R"({"status":"delivered"})");
  const std::vector<json> users = userMessages(hub.conversation("claude", "s1"));
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0]["delivery"]["state"], "delivered");
  EXPECT_EQ(users[0]["clientID"], "c1");
}

TEST_F(HubSending, FiveMessagesWaitForTheNextListenAndTheSixthIsRefused) {
  std::vector<std::string> texts;
  for (int i = 1; i <= 5; ++i) {
    texts.push_back("message " + std::to_string(i));
    EXPECT_EQ(send({{"agent", "claude"}, {"sessionID", "s1"}, {"text", texts.back()}}).body, R"({"status":"queued"})");
  }
  // Five messages already wait, so this one is refused. It does not raise the `queued` count
  // either, which stays at 5.
  const ParsedResponse sixth = send({{"agent", "claude"}, {"sessionID", "s1"}, {"text", "sixth"}});
  EXPECT_EQ(sixth.status, 409);
  EXPECT_EQ(sixth.body, R"({"error":"not_listening"})");
  EXPECT_EQ(hub.conversation("claude", "s1")["queued"], 5);

  // One listen request takes the whole queue as a single text, joined by blank lines: "message
  // 1\n\nmessage 2" and so on up to 5.
  const ParsedResponse taken = hub.call("/v1/listen/claude?wait=60", {{"sessionID", "s1"}});
  EXPECT_EQ(taken.status, 200);
  std::string joined;
  for (const std::string& text : texts) joined += (joined.empty() ? "" : "\n\n") + text;
  EXPECT_EQ(json::parse(taken.body), json({{"text", joined}}));
  const json c = hub.conversation("claude", "s1");
  // An empty queue is shown by leaving the key out, not by a 0.
  EXPECT_FALSE(c.contains("queued"));
  EXPECT_EQ(userMessages(c).front()["delivery"]["state"], "delivered");
}

TEST_F(HubSending, AnImageIsSavedPrivatelyAndPointedOutToTheAgent) {
  auto listening = hub.open("/v1/listen/claude?wait=60", {{"sessionID", "s1"}});
  hub.waitForListener();
  EXPECT_EQ(send({{"agent", "claude"}, {"sessionID", "s1"}, {"text", "What is wrong here?"}, {"images", {"iVBORw0KGgo="}}})
                .body,
            R"({"status":"delivered"})");
  const std::string text = json::parse(listening->readResponse().body)["text"];
  const std::string folder = (hub.hub.home() / "inbox" / "claude-s1").string();
  std::smatch found;
  // regex_match has to cover the whole text, so nothing may stand before or after the note. Group
  // 1 is the full path and group 2 the file name alone.
  ASSERT_TRUE(std::regex_match(text, found,
                               std::regex("What is wrong here\\?\n\n\\[Image attached at: (.*/(\\d{8}-\\d{6}-\\d{3}-1\\.png))"
                                          "\\]\nThe user attached an image from their iPhone: look at each one with the "
                                          "Read tool \\(it opens images by path\\) before you answer\\.")))
      << text;
  const fs::path file = found[1].str();
  EXPECT_EQ(file.parent_path().string(), folder);
  // Twelve base64 characters with one pad make 8 bytes: just the PNG signature, which is enough
  // for the hub to save it as a .png.
  EXPECT_EQ(contents(file), std::string("\x89PNG\r\n\x1a\n", 8));
  // Only the owner may read the image, and the folders above it are closed to others too.
  EXPECT_EQ(mode(file), 0600u);
  EXPECT_EQ(mode(folder), 0700u);
  EXPECT_EQ(mode(hub.hub.home() / "inbox"), 0700u);
  // The conversation keeps just the file name, while the agent is given the full path.
  EXPECT_EQ(userMessages(hub.conversation("claude", "s1")).back()["images"], json::array({found[2].str()}));

  const ParsedResponse badImage =
      send({{"agent", "claude"}, {"sessionID", "s1"}, {"text", "x"}, {"images", {"not base64"}}});
  EXPECT_EQ(badImage.status, 400);
  EXPECT_EQ(badImage.body, R"({"error":"invalid_args"})");
}

TEST_F(HubSending, EachRefusalHasItsStatus) {
  EXPECT_EQ(send({{"agent", "codex"}, {"sessionID", "c1"}, {"text", "carry on"}}).body, R"({"status":"queued"})");
  const ParsedResponse unknown = send({{"agent", "codex"}, {"sessionID", "nobody"}, {"text", "hi"}});
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body, R"({"error":"unknown_conversation"})");
  // hermes is allowed and has no conversation, yet the answer is 502 and not
  // `unknown_conversation` as for codex above.
  const ParsedResponse hermes = send({{"agent", "hermes"}, {"sessionID", "h1"}, {"text", "hi"}});
  EXPECT_EQ(hermes.status, 502);
  EXPECT_EQ(hermes.body, R"({"error":"send_failed"})");
  // A message with neither text nor images is refused.
  EXPECT_EQ(send({{"agent", "claude"}, {"sessionID", "s1"}}).status, 400);

  // The file changes while the hub runs, and the next send already follows it without a restart.
  writeFile(hub.hub.home() / "messaging.json", R"({"allowed":{"claude":true}})");
  const ParsedResponse off = send({{"agent", "codex"}, {"sessionID", "c1"}, {"text", "more"}});
  EXPECT_EQ(off.status, 403);
  EXPECT_EQ(off.body, R"({"error":"not_allowed"})");
  // The refused message is still recorded, as failed and with its reason, so the conversation
  // shows what became of it.
  const json last = userMessages(hub.conversation("codex", "c1")).back();
  EXPECT_EQ(last["text"], "more");
  EXPECT_EQ(last["delivery"]["state"], "failed");
  EXPECT_EQ(last["delivery"]["reason"], "not_allowed");
}

TEST_F(HubSending, AMessageStillQueuedAtARestartReadsFailed) {
  EXPECT_EQ(send({{"agent", "claude"}, {"sessionID", "s1"}, {"text", "later"}}).body, R"({"status":"queued"})");
  // The hub has to end before its file is read, so that the copy holds everything it saved on the
  // way out.
  EXPECT_EQ(hub.hub.process().stop(SIGTERM).status, 0);
  const std::string saved = contents(hub.hub.home() / "conversations.json");
  // The second hub has a home folder of its own, so the saved conversations are put there by
  // `prepare`.
  const Hub restarted(R"({"allowed":{"claude":true}})",
                      [&](const fs::path& home) { writeFile(home / "conversations.json", saved); });
  const json delivery = userMessages(restarted.conversation("claude", "s1")).back()["delivery"];
  // The queue does not outlive the process: the message is marked failed instead of waiting for a
  // later listener.
  EXPECT_EQ(delivery["state"], "failed");
  EXPECT_EQ(delivery["reason"], "restarted");
}

}  // namespace
}  // namespace velmo::testing
