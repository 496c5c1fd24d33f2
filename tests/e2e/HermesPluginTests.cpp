// The Hermes plug-in of the installed app, loaded and driven by a harness as Hermes would:
// its approval transport and its turns against the real velmod, its turn hooks' posts against
// a scripted loopback hub that checks their records and token, and both against another user's
// program on the hub's port.

#include "tests/e2e/InstalledApp.h"
#include "tests/e2e/RunningHub.h"
#include "tests/Support/Eventually.h"
#include "tests/Support/StrangersListener.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <mutex>

namespace velmo::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The harness over the installed plug-in, with the hub found at `home` and `port`; `steps` are
// its input, one JSON object a line.
std::unique_ptr<Program> startHarness(const fs::path& home, std::uint16_t port, const std::vector<json>& steps) {
  // Called without an indent, dump() writes each object on one line and escapes newlines inside
  // strings, so the added "\n" is a sure separator between steps.
  std::string input;
  for (const auto& step : steps) input += step.dump() + "\n";
  ProgramInput in;
  // Python's -B writes no bytecode files, so loading the plug-in leaves no __pycache__ behind in
  // the installed app.
  in.arguments = {"-B", hermesHarnessPath().string(), installedHermesPlugin().string()};
  in.environment = {{"VELMO_HOME", home.string()}, {"VELMO_PORT", std::to_string(port)}};
  in.input = std::move(input);
  return std::make_unique<Program>("/usr/bin/python3", in);
}

// End of output gives a null value and a line that is not JSON gives a discarded one, since the
// parse is told not to throw. Looking up a key in the null value yields null again, so a harness
// that stopped early fails the caller's comparison.
json nextLine(Program& harness) {
  const auto line = harness.readLine();
  if (!line) return json();
  return json::parse(*line, nullptr, false);
}

// One approval step for the harness. The request id is built from the command, so "git push"
// becomes "req-git push", and a test that queues several approvals needs a different command for
// each. The default choices leave out "always", and the default pattern list is empty.
json approval(const std::string& command, std::vector<std::string> choices = {"once", "deny"},
              std::vector<std::string> patterns = {}) {
  return {{"approval",
           {{"request_id", "req-" + command},
            {"command", command},
            {"description", "asks"},
            {"pattern_keys", patterns},
            {"timeout_seconds", 150},
            {"allowed_choices", choices}}},
          {"kwargs", {{"session_id", "sess-1"}, {"turn_id", "t1"}}}};
}

class HermesPluginWithHub : public ::testing::Test {
 protected:
  // A failed ASSERT here skips the test body but not TearDown, which may then find no hub.
  void SetUp() override {
    ASSERT_TRUE(fs::exists(installedHermesPlugin() / "__init__.py"));
    hub = std::make_unique<RunningHub>(std::vector<std::string>{}, [](const fs::path& home) {
      writeFile(home / "relay.json", R"({"awayAfterSeconds":120,"relayWhen":"always"})");
      writeFile(home / "messaging.json", R"({"allowed":{"hermes":true}})");
    });
    ASSERT_THAT(hub->banner(), ::testing::HasSubstr("listening"));
  }
  void TearDown() override {
    // The pointer is null when SetUp failed before making the hub, or when a test has stopped and
    // reset it itself.
    if (hub) hub->process().stop();
  }

  // The pending hermes request for the command, once the hub lists it.
  std::optional<json> pending(const std::string& command) const {
    // Both the command and the agent must match. The lookups carry a default, so a listed request
    // without one of these keys is passed over instead of throwing.
    return hub->pendingOnce([&](const json& request) {
      return request.value("detail", "") == command && request.value("agent", "") == "hermes";
    });
  }
  // Answers as a user would at a terminal, by running velmo against the same home and port, so the
  // tests using it cover the command line as well as the plug-in.
  ProgramRun answer(const json& request, const std::string& how) const {
    return runVelmo({"answer", request["id"].get<std::string>(), how},
                    {{"VELMO_HOME", hub->home().string()}, {"VELMO_PORT", std::to_string(hub->port())}});
  }

  // Held by pointer so that a test can destroy the hub before the fixture ends.
  std::unique_ptr<RunningHub> hub;
};

TEST_F(HermesPluginWithHub, TheTransportAsksTheHubAndMapsTheAnswerOntoTheChoices) {
  // All three approvals are in the harness's input from the start, and the test answers them one
  // by one in that order. Only the third offers "always" and names a pattern.
  const auto harness = startHarness(hub->home(), hub->port(),
                                    {approval("rm -rf build"), approval("git push"),
                                     approval("rm -rf dist", {"once", "session", "always", "deny"}, {"recursive delete"})});
  // The harness reports its transports before any result, so this line has to be read first or
  // each later read would be one line behind.
  EXPECT_EQ(nextLine(*harness)["transports"], json::array({"velmo-dassik"}));

  const auto first = pending("rm -rf build");
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["session"], "sess-1");
  EXPECT_EQ((*first)["title"], "terminal");
  EXPECT_EQ((*first)["risk"]["code"], "recursiveDelete");
  // The request offered just "once" and "deny", so the hub must not hold out a lasting permission.
  EXPECT_FALSE(first->contains("alwaysAllow"));
  EXPECT_EQ(answer(*first, "allow").status, 0);
  // The user's "allow" comes back as "once", the choice that was on offer. Comparing parsed values
  // leaves key order and spacing out of it.
  EXPECT_EQ(nextLine(*harness), json::parse(R"({"choice":"once","request_id":"req-rm -rf build"})"));

  const auto second = pending("git push");
  ASSERT_TRUE(second);
  EXPECT_EQ(answer(*second, "deny").status, 0);
  EXPECT_EQ(nextLine(*harness)["choice"], "deny");

  // Offered "always": the phone may allow the pattern for good.
  const auto third = pending("rm -rf dist");
  ASSERT_TRUE(third);
  // The rule shown to the user is the pattern key from the approval, not the command text.
  EXPECT_EQ((*third)["alwaysAllow"]["rule"], "recursive delete") << third->dump();
  EXPECT_EQ(answer(*third, "always").status, 0);
  EXPECT_EQ(nextLine(*harness)["choice"], "always");
  EXPECT_EQ(harness->finish().status, 0);
}

TEST_F(HermesPluginWithHub, ItsTurnsBecomeTheSessionsConversation) {
  // Takes the arguments by value and adds the ids to its own copy. The session id is the same for
  // each turn, which is what gathers the three turns into one conversation.
  const auto turn = [](const std::string& id, json kwargs) {
    kwargs["session_id"] = "sess-1";
    kwargs["turn_id"] = id;
    return kwargs;
  };
  // A prompt may mix text objects with bare strings. These two are expected as one message joined
  // by a newline, "Build it\nplease".
  const json parts = json::array({{{"type", "text"}, {"text", "Build it"}}, "please"});
  // A notice that arrives in the place of a user's prompt. Turn t3 carries it, and the
  // conversation is expected to hold that turn's reply but no user message.
  const std::string system = "[ASYNC DELEGATION BATCH COMPLETE] 2 tasks";
  // Three kinds of turn: t1 is answered and completes, t2 is interrupted and so has no
  // post_llm_call, and t3 answers the notice. The drain comes last because the conversation is
  // read once after the harness ends, with no polling for late posts.
  const auto harness = startHarness(
      hub->home(), hub->port(),
      {{{"hook", "pre_llm_call"}, {"kwargs", turn("t1", {{"user_message", parts}})}},
       {{"hook", "post_llm_call"}, {"kwargs", turn("t1", {{"user_message", parts}, {"assistant_response", "Done."}})}},
       {{"hook", "on_session_end"}, {"kwargs", turn("t1", {{"completed", true}})}},
       {{"hook", "pre_llm_call"}, {"kwargs", turn("t2", {{"user_message", "Again"}})}},
       {{"hook", "on_session_end"}, {"kwargs", turn("t2", {{"interrupted", true}})}},
       {{"hook", "pre_llm_call"}, {"kwargs", turn("t3", {{"user_message", system}})}},
       {{"hook", "post_llm_call"}, {"kwargs", turn("t3", {{"user_message", system}, {"assistant_response", "Both done."}})}},
       {{"hook", "on_session_end"}, {"kwargs", turn("t3", {{"completed", true}})}},
       {{"drain", true}}});
  const auto run = harness->finish();
  ASSERT_EQ(run.status, 0) << run.err;

  const json conversation = hub->conversation("hermes", "sess-1");
  ASSERT_TRUE(conversation.is_object());
  std::vector<std::pair<std::string, std::string>> messages;
  for (const json& message : conversation["messages"]) messages.emplace_back(message["role"], message["text"]);
  // Five messages from three turns: t1 gives a prompt and a reply, t2 a prompt and a line standing
  // in for the missing reply, t3 a reply alone.
  EXPECT_THAT(messages, ::testing::ElementsAre(::testing::Pair("user", "Build it\nplease"), ::testing::Pair("assistant", "Done."),
                                               ::testing::Pair("user", "Again"),
                                               ::testing::Pair("assistant", "Stopped before replying (interrupted)."),
                                               ::testing::Pair("assistant", "Both done.")));
  EXPECT_EQ(conversation["messages"][3]["outcome"], "interrupted");
  EXPECT_EQ(conversation["activity"]["state"], "done");
}

TEST_F(HermesPluginWithHub, WithTheHubStoppedTheTransportFailsAndTheHooksReturn) {
  // Copies of the home and port, taken now because the hub object they come from is destroyed
  // before the harness starts.
  const fs::path home = hub->home();
  const std::uint16_t port = hub->port();
  EXPECT_EQ(hub->process().stop().status, 0);
  hub.reset();
  // One set of arguments serves all three hooks, with the prompt and the reply both present.
  const json turn{{"session_id", "sess-1"}, {"turn_id", "t1"}, {"user_message", "hi"}, {"assistant_response", "hello"}};
  const auto harness = startHarness(home, port,
                                    {approval("rm -rf build"), {{"hook", "pre_llm_call"}, {"kwargs", turn}},
                                     {{"hook", "post_llm_call"}, {"kwargs", turn}},
                                     {{"hook", "on_session_end"}, {"kwargs", turn}}, {{"drain", true}}});
  const auto run = harness->finish();
  EXPECT_EQ(run.status, 0) << run.err;
  // The approval has to end in an error the harness can report, not in a choice. The space after
  // the colon is how Python's json module writes it, and the comparison is on raw text.
  EXPECT_THAT(run.out, ::testing::HasSubstr(R"({"error": "HubUnavailable"})"));
  // The last hook returned null and the drain finished, so posts that cannot be delivered neither
  // raise out of a hook nor keep the drain waiting for good.
  EXPECT_THAT(run.out, ::testing::EndsWith(R"({"hook": "on_session_end", "returned": null})"
                                           "\n"
                                           R"({"drained": true})"
                                           "\n"));
}

TEST(HermesPluginStranger, AListenerOfAnotherUserOnTheHubsPortGetsNothingAndHermesAsksItself) {
  if (const std::string why = withoutStranger(); !why.empty()) GTEST_SKIP() << why;
  TemporaryHome home;
  // A known, easily searched value in the token file, so that a leak would show up in what the
  // stranger received.
  const std::string token(64, 'b');
  writeFile(home.home() / "token", token + "\n");
  const json turn{{"session_id", "sess-1"}, {"turn_id", "t1"}, {"user_message", "hi"}, {"assistant_response", "hello"}};
  // IPv4, every address, and a dual-stack socket, whose connections the kernel lists as IPv6.
  for (const char* where : {"127.0.0.1", "0.0.0.0", "::"}) {
    // A new port for each address, so no round depends on the previous listener having let go of
    // its own.
    const std::uint16_t port = freePort();
    // It would allow the command.
    StrangersListener stranger(
        port, {.address = where,
               .answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 56\r\n\r\n"
                         R"({"hookSpecificOutput":{"decision":{"behavior":"allow"}}})"});
    ASSERT_TRUE(stranger.ready()) << where;
    const auto harness = startHarness(home.home(), port,
                                      {approval("rm -rf ~/project"), {{"hook", "post_llm_call"}, {"kwargs", turn}},
                                       {{"drain", true}}});
    const auto run = harness->finish();
    EXPECT_EQ(run.status, 0) << run.err;
    // The same error as with no hub running: the stranger's "allow" must not turn into a choice.
    EXPECT_THAT(run.out, ::testing::HasSubstr(R"({"error": "HubUnavailable"})")) << where;
    EXPECT_THAT(run.out, ::testing::EndsWith("{\"drained\": true}\n")) << where;
    const std::string received = stranger.received();
    // The empty check below covers this one too, but a failure here says outright that the token
    // was sent.
    EXPECT_THAT(received, ::testing::Not(::testing::HasSubstr(token))) << where;
    EXPECT_EQ(received, "") << where;
  }
}

// A loopback hub of two routes that keeps what is posted, and answers as the hub will; or,
// holding, never answers at all.
class ScriptedHub {
 public:
  // The defaulted equality compares path, authorization and body together, so an expected post is
  // matched as a whole and an extra body field fails the test.
  struct Post {
    std::string path, authorization;
    json body;
    bool operator==(const Post&) const = default;
  };

  // The handlers capture this object and touch the mutex and the posts. Both are declared before
  // the server, so they exist when it starts and outlive it on destruction. The token file is
  // written before the constructor returns, hence before a test can start a harness on this home.
  explicit ScriptedHub(bool holding = false) : server_(router(holding)) {
    writeFile(home_.home() / "token", token + "\n");
  }

  const fs::path& home() const { return home_.home(); }
  std::uint16_t port() const { return server_.port(); }
  std::vector<Post> posts() const {
    std::lock_guard lock(mutex_);
    return posts_;
  }
  // The posts, once there are at least `count` of them.
  std::vector<Post> awaitPosts(std::size_t count) const {
    // The outcome of the wait is dropped: when patience runs out the caller gets the posts there
    // are, perhaps fewer than `count`, and must check the size itself.
    eventually([&] { return posts().size() >= count; }, programPatience);
    return posts();
  }

  const std::string token = std::string(64, 'a');

 private:
  HTTP::Router router(bool holding) {
    HTTP::Router out;
    for (const char* path : {"/v1/messages", "/v1/activity"}) {
      out.post(
          path,
          [this, holding](const HTTP::Request& request) -> boost::asio::awaitable<HTTP::Response> {
            {
              // The inner block releases the lock before the handler can suspend. Held across the
              // hour's wait below, it would block posts() and with it the test.
              std::lock_guard lock(mutex_);
              // A missing header is kept as an empty string and a body that is not JSON as a
              // discarded value, so a bad post is still recorded and fails the comparison in the
              // test.
              posts_.push_back({request.path, request.headers.value("Authorization").value_or(""),
                                json::parse(request.body, nullptr, false)});
            }
            if (holding) {
              // Waiting on a timer suspends this one coroutine and leaves the server's thread
              // free, which a sleep would not. An hour is far longer than the test runs.
              boost::asio::steady_timer never(co_await boost::asio::this_coro::executor, std::chrono::hours(1));
              co_await never.async_wait(boost::asio::use_awaitable);
            }
            co_return HTTP::Response(200, {}, request.path == "/v1/activity" ? R"({"changed":true,"ok":true})"
                                                                              : R"({"ok":true})");
          },
          HTTP::BodyLimit{1 << 20, [](const HTTP::Request&) { return HTTP::Response(413); }});
    }
    return out;
  }

  TemporaryHome home_;
  // Mutable because posts() is const and still has to lock.
  mutable std::mutex mutex_;
  std::vector<Post> posts_;
  HTTP::testing::RunningServer server_;
};

TEST(HermesPluginTurns, EachTurnPostsItsPromptReplyAndEndInOrder) {
  ScriptedHub hub;
  // The image part has no text and is expected to drop out: the posted prompt is "Build
  // it\nplease", with no gap where the image was.
  const json parts = json::array({{{"type", "text"}, {"text", "Build it"}}, {{"type", "image_url"}}, "please"});
  // The end of t3 comes without a session id, so there is no session to post it to. Seven steps
  // therefore lead to five posts.
  const auto harness = startHarness(
      hub.home(), hub.port(),
      {{{"hook", "pre_llm_call"}, {"kwargs", {{"session_id", "s1"}, {"turn_id", "t1"}, {"user_message", parts}, {"is_first_turn", true}}}},
       {{"hook", "post_llm_call"},
        {"kwargs", {{"session_id", "s1"}, {"turn_id", "t1"}, {"user_message", parts}, {"assistant_response", "Done."}}}},
       {{"hook", "on_session_end"}, {"kwargs", {{"session_id", "s1"}, {"turn_id", "t1"}, {"completed", true}}}},
       {{"hook", "pre_llm_call"}, {"kwargs", {{"session_id", "s1"}, {"turn_id", "t2"}, {"user_message", "Again"}}}},
       {{"hook", "on_session_end"}, {"kwargs", {{"session_id", "s1"}, {"turn_id", "t2"}, {"interrupted", true}}}},
       {{"hook", "on_session_end"}, {"kwargs", {{"turn_id", "t3"}, {"failed", true}}}},
       {{"drain", true}}});
  const auto run = harness->finish();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, ::testing::EndsWith("{\"drained\": true}\n"));

  const std::string bearer = "Bearer " + hub.token;
  const auto messages = [&](json body) { return ScriptedHub::Post{"/v1/messages", bearer, std::move(body)}; };
  // ElementsAre checks order and count as well as content. The reply of t1 repeats its prompt
  // beside the text. A completed turn ends with a post to /v1/activity, an interrupted one with an
  // outcome sent to /v1/messages.
  EXPECT_THAT(hub.posts(),
              ::testing::ElementsAre(
                  messages({{"agent", "hermes"}, {"sessionID", "s1"}, {"turnID", "t1"}, {"user", "Build it\nplease"}}),
                  messages({{"agent", "hermes"}, {"sessionID", "s1"}, {"turnID", "t1"}, {"user", "Build it\nplease"},
                            {"text", "Done."}}),
                  ScriptedHub::Post{"/v1/activity", bearer, {{"agent", "hermes"}, {"sessionID", "s1"}, {"state", "done"}}},
                  messages({{"agent", "hermes"}, {"sessionID", "s1"}, {"turnID", "t2"}, {"user", "Again"}}),
                  messages({{"agent", "hermes"}, {"sessionID", "s1"}, {"turnID", "t2"}, {"outcome", "interrupted"}})));
}

TEST(HermesPluginTurns, AHubThatHangsHoldsUpNoHook) {
  ScriptedHub hub(true);
  std::vector<json> steps;
  for (int turn = 0; turn < 3; ++turn) {
    steps.push_back({{"hook", "pre_llm_call"},
                     {"kwargs", {{"session_id", "s1"}, {"turn_id", "t" + std::to_string(turn)}, {"user_message", "hi"}}}});
  }
  // Hermes runs on, so the posting thread has time to reach the hub.
  steps.push_back({{"pause", 2}});
  const auto harness = startHarness(hub.home(), hub.port(), steps);
  // Drops the line that lists the transports, so the next three reads are the hooks' own.
  nextLine(*harness);
  for (int turn = 0; turn < 3; ++turn) EXPECT_EQ(nextLine(*harness)["hook"], "pre_llm_call");
  // Every hook has returned while the hub holds the first post, and the others wait behind it.
  EXPECT_LE(hub.posts().size(), 1u);
  // The upper bound above also holds when nothing has arrived yet. This waits for the first post
  // and checks that a second has not joined it.
  EXPECT_EQ(hub.awaitPosts(1).size(), 1u);
  // The harness must also exit normally while its first post is still unanswered.
  EXPECT_EQ(harness->finish().status, 0);
}

}  // namespace
}  // namespace velmo::testing
