// The hook route end to end inside one process: a real listener, the request store on a manual
// clock, the adapters and the relay gate.

#include "tests/Hub/InProcessHub.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

namespace velmo::testing {
namespace {

using namespace std::chrono_literals;

// The relayed request takes its title from tool_name and its detail from the command, so the
// defaults give Bash and make.
std::string permissionHook(const std::string& session, const std::string& command = "make") {
  return nlohmann::json{{"hook_event_name", "PermissionRequest"},
                        {"session_id", session},
                        {"cwd", "/work"},
                        {"tool_name", "Bash"},
                        {"tool_input", {{"command", command}}}}
      .dump();
}

// The reply is compared as text, so the order of the keys matters too.
const std::string claudeAllow = R"({"hookSpecificOutput":{"decision":{"behavior":"allow"},"hookEventName":"PermissionRequest"}})";

TEST(HookRoute, AClaudePermissionWaitsUntilTheStoreHasItsAnswer) {
  InProcessHub hub;
  auto client = hub.postHook("claude", permissionHook("s1"), "?wait=30");
  const auto pending = hub.pending();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].agent, "claude");
  EXPECT_EQ(pending[0].title, "Bash");
  EXPECT_EQ(pending[0].detail, "make");
  EXPECT_EQ(pending[0].session, "s1");

  // The clock is not advanced in this test, so it is the answer that releases the waiting response
  // and not the end of the 30 seconds.
  hub.withStore([&](RequestStore& store) {
    return store.answer(pending[0].id, VelmoAnswer{VelmoAnswer::Decision::allow, {}, {}, {}});
  });
  const ParsedResponse response = client->readResponse();
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.headers.value("Content-Type"), "application/json");
  EXPECT_EQ(response.body, claudeAllow);
}

// A waiting hook holds no coroutine: its client's going must still reach the store's wait, and an
// answer after that must reach nobody.
TEST(HookRoute, AHookWhoseClientGoesAwayExpiresItsRequestAndLeavesNoWaitBehind) {
  for (const std::string agent : {"claude", "codex"}) {  // codex also has its watcher
    SCOPED_TRACE(agent);
    // A hub for each agent starts without timers, so the count of zero further down speaks for
    // this agent's hook alone.
    InProcessHub hub;
    auto client = hub.postHook(agent, permissionHook("gone"), "?wait=30");
    const auto pending = hub.pending();
    ASSERT_EQ(pending.size(), 1u);
    // At least one and not exactly one, because codex has its watcher besides the wait.
    EXPECT_GE(hub.waitingTimers(), 1u);
    client->close();
    // The hub notices the closed connection in its own time, hence the polling. As the manual
    // clock stands still, the expired state can come only from the client's going, not from the 30
    // seconds running out.
    EXPECT_TRUE(eventually(
        [&] {
          return hub.withStore([&](RequestStore& s) { return s.get(pending[0].id)->state; }) ==
                 VelmoRequest::State::expired;
        },
        patience));
    EXPECT_TRUE(eventually([&] { return hub.waitingTimers() == 0; }, patience));
    // Answering an expired request throws StoreError. It is caught inside the callback, so that
    // withStore can hand back a plain bool.
    const bool refused = hub.withStore([&](RequestStore& s) {
      try {
        s.answer(pending[0].id, VelmoAnswer{VelmoAnswer::Decision::allow, {}, {}, {}});
        return false;
      } catch (const StoreError&) {
        return true;
      }
    });
    EXPECT_TRUE(refused);
    // The hub goes on serving hooks.
    auto next = hub.postHook(agent, permissionHook("next"), "?wait=30");
    // The expired request is still in the store but no longer pending, so the new one is alone
    // here.
    const auto waiting = hub.pending();
    ASSERT_EQ(waiting.size(), 1u);
    hub.withStore([&](RequestStore& s) {
      return s.answer(waiting[0].id, VelmoAnswer{VelmoAnswer::Decision::allow, {}, {}, {}});
    });
    EXPECT_EQ(next->readResponse().status, 200);
  }
}

TEST(HookRoute, TheWaitParameterBecomesTheRequestsLifetime) {
  InProcessHub hub;
  // Text that is no number, or one too long for 64 bits, gives the default of 120 s, while a
  // number out of range is moved to the nearest limit: -5 becomes 1 s and 601 becomes 600 s. "+30"
  // and "%2B30" both give 30 s, so a plus sign in the query is not turned into a space, which
  // would make the text invalid.
  const struct {
    std::string query;
    std::chrono::seconds lifetime;
  } cases[] = {
      {"", 120s},      {"?wait=", 120s},    {"?wait=abc", 120s}, {"?wait=0", 1s},
      {"?wait=-5", 1s}, {"?wait=%2B30", 30s}, {"?wait=+30", 30s}, {"?wait=600", 600s},
      {"?wait=601", 600s}, {"?wait=100000", 600s}, {"?wait=99999999999999999999", 120s},
  };
  for (const auto& c : cases) {
    // The cases share one hub, so each has its own session name and must be over before the next
    // begins; otherwise pending would hold more than one request.
    auto client = hub.postHook("claude", permissionHook("wait" + c.query), c.query);
    const auto pending = hub.pending();
    ASSERT_EQ(pending.size(), 1u) << c.query;
    // Both times come from the manual clock, so the difference is exact.
    EXPECT_EQ(*pending[0].expiresAt - pending[0].createdAt, c.lifetime) << c.query;
    // Unanswered, the hook gets the no-decision reply when the lifetime is over.
    hub.advance(c.lifetime);
    const ParsedResponse response = client->readResponse();
    EXPECT_EQ(response.body, "{}") << c.query;
    // Requests of earlier cases stay in the list, which runs from oldest to newest; the last entry
    // is this case's.
    EXPECT_EQ(hub.withStore([](RequestStore& s) { return s.list().back().state; }), VelmoRequest::State::expired);
  }
}

TEST(HookRoute, ABodyOfExactlyTheLimitIsRelayedAndOneByteMoreRecordsNothing) {
  InProcessHub hub;
  const std::string hook = permissionHook("big");
  // Spaces after a JSON value are allowed, so the padding brings the body to exactly 1,048,576
  // bytes and it still parses as the same hook.
  const std::string atLimit = hook + std::string(1'048'576 - hook.size(), ' ');
  auto client = hub.postHook("claude", atLimit, "?wait=5");
  ASSERT_EQ(hub.pending().size(), 1u);
  hub.advance(5s);
  EXPECT_EQ(client->readResponse().body, "{}");
  // The cursor is read after the first request has expired, so if it differs later, the oversized
  // body must have caused an event.
  const std::int64_t cursor = hub.withStore([](RequestStore& s) { return s.eventCursor(); });

  const ParsedResponse over = hub.postHook("claude", atLimit + " ", "?wait=5")->readResponse();
  // A body that is too long gets the ordinary no-decision reply with status 200 instead of an
  // error. It comes without the clock moving, so the wait of 5 seconds plays no part.
  EXPECT_EQ(over.status, 200);
  EXPECT_EQ(over.body, "{}");
  EXPECT_EQ(over.headers.value("Content-Length"), "2");
  EXPECT_EQ(hub.withStore([](RequestStore& s) { return s.list().size(); }), 1u);
  EXPECT_EQ(hub.withStore([](RequestStore& s) { return s.eventCursor(); }), cursor);
}

TEST(HookRoute, AClosingHookEndsThePendingRequestsOfItsSessionAndIsStillRelayed) {
  InProcessHub hub;
  auto waiting = hub.postHook("claude", permissionHook("s1"), "?wait=60");
  auto other = hub.postHook("claude", permissionHook("s2"), "?wait=60");
  ASSERT_EQ(hub.pending(2).size(), 2u);

  const std::string stop = R"({"hook_event_name":"Stop","session_id":"s1","last_assistant_message":"Done."})";
  // Stop has no decision to wait for: its reply arrives although the clock stands still.
  const ParsedResponse stopped = hub.postHook("claude", stop)->readResponse();
  EXPECT_EQ(stopped.body, "{}");
  // Closing a request releases its waiting hook with no decision, the same reply as when a
  // lifetime ends.
  EXPECT_EQ(waiting->readResponse().body, "{}");

  const auto list = hub.withStore([](RequestStore& s) { return s.list(); });
  // The list keeps the order of creation: s1's permission, s2's permission, then the notice made
  // from Stop.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].state, VelmoRequest::State::closed);
  EXPECT_EQ(list[1].state, VelmoRequest::State::pending);  // another session
  EXPECT_EQ(list[2].kind, VelmoRequest::Kind::notice);     // the turn end, relayed as a notice
  EXPECT_EQ(list[2].detail, "Done.");
  // The turn's reply also reached its conversation.
  const auto conversation = hub.withConversations([](ConversationStore& s) { return s.get("claude", "s1"); });
  ASSERT_TRUE(conversation);
  // The permission hook of the same session added no message; only the turn's last reply counts as
  // one.
  ASSERT_EQ(conversation->messages.size(), 1u);
  EXPECT_EQ(conversation->messages[0].text(), "Done.");
  EXPECT_EQ(conversation->activity->state, SessionActivity::State::done);
}

}  // namespace
}  // namespace velmo::testing
