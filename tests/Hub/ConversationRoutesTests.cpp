// The conversation routes and the event stream's conversation frames through the real router and
// listener, with the store on a manual clock and messaging.json in the hub's home folder.

#include "tests/Hub/InProcessHub.h"
#include "tests/Support/Eventually.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

namespace velmo::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Role = ConversationMessage::Role;

json body(const ParsedResponse& response) { return json::parse(response.body); }

// The map saved is the whole of the settings, not an addition to the earlier ones. An agent left
// out may no longer be sent to: after allow(hub, {}) claude's canSend is false.
void allow(InProcessHub& hub, std::map<std::string, bool, std::less<>> agents) {
  MessagingSettings{std::move(agents)}.save(hub.home());
}

// Two conversations: claude s1 with 7 messages, the newer, and codex c1 with one.
void recordTwo(InProcessHub& hub) {
  hub.withConversations([](ConversationStore& s) {
    s.record("codex", "c1", Role::assistant, "Patched.");
    return 0;
  });
  // The second in between makes s1 the newer conversation, which is why the tests find it at index
  // 0 of the list.
  hub.advance(1s);
  hub.withConversations([](ConversationStore& s) {
    for (int i = 1; i <= 7; ++i) s.record("claude", "s1", Role::assistant, "reply " + std::to_string(i));
    return 0;
  });
}

TEST(ConversationRoutes, TheListHasEachConversationWithItsNewestMessageAndTheCurrentSettings) {
  InProcessHub hub;
  // A store with no conversations gives an empty array, not an error.
  EXPECT_EQ(hub.call("GET", "/v1/conversations").body, "[]");
  recordTwo(hub);
  allow(hub, {{"claude", true}, {"codex", false}});

  const ParsedResponse listed = hub.call("GET", "/v1/conversations");
  EXPECT_EQ(listed.status, 200);
  EXPECT_EQ(listed.headers.value("Content-Type"), "application/json");
  const json list = body(listed);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["sessionID"], "s1");
  // The list carries one message for each conversation, here the last of the seven; the route for
  // a single conversation gives them all.
  EXPECT_EQ(list[0]["messages"].size(), 1u);
  EXPECT_EQ(list[0]["messages"][0]["text"], "reply 7");
  EXPECT_EQ(list[0]["canSend"], true);
  // sendSupport goes with the agent and not with the settings: codex has nextStop even while
  // canSend is false.
  EXPECT_EQ(list[0]["sendSupport"], "live");
  EXPECT_EQ(list[1]["canSend"], false);
  EXPECT_EQ(list[1]["sendSupport"], "nextStop");

  // The settings are read afresh for every request.
  allow(hub, {{"codex", true}});
  EXPECT_EQ(body(hub.call("GET", "/v1/conversations"))[1]["canSend"], true);
}

TEST(ConversationRoutes, OneConversationComesWholeOrAsUnknown) {
  InProcessHub hub;
  recordTwo(hub);
  const ParsedResponse one = hub.call("GET", "/v1/conversations/claude/s1");
  EXPECT_EQ(one.status, 200);
  const Conversation stored = *hub.withConversations([](ConversationStore& s) { return s.get("claude", "s1"); });
  // This test saves no settings, so the answer must equal the stored conversation combined with
  // default ones.
  EXPECT_EQ(body(one), stored.withMessaging(MessagingSettings{}).toJSON());
  EXPECT_EQ(body(one)["messages"].size(), 7u);

  // An unknown session, an unknown agent and empty path segments all get the same answer. The body
  // is compared as well, so a 404 of another kind would not pass.
  for (const std::string target : {"/v1/conversations/claude/s2", "/v1/conversations/gemini/s1",
                                   "/v1/conversations//s1", "/v1/conversations/claude/", "/v1/conversations//"}) {
    for (const std::string method : {"GET", "DELETE"}) {
      const ParsedResponse missing = hub.call(method, target);
      EXPECT_EQ(missing.status, 404) << method << " " << target;
      EXPECT_EQ(missing.body, R"({"error":"unknown_conversation"})") << method << " " << target;
    }
  }
}

// A connected event-stream client that has read the head and the greeting.
std::unique_ptr<Client> subscribe(InProcessHub& hub) {
  auto client = hub.send("GET", "/v1/events");
  EXPECT_EQ(client->readHead().status, 200);
  // With the greeting read, the next chunk a test reads is the first event.
  EXPECT_EQ(client->readChunk(), ": connected\n\n");
  return client;
}

TEST(ConversationRoutes, AForgettingIsAnsweredOnceAnnouncedOnceAndWrittenAtOnce) {
  InProcessHub hub;
  recordTwo(hub);
  // The writes of the recordings are done and the next one is not held back.
  hub.advance(2s);
  hub.advance(2s);
  auto client = subscribe(hub);
  const ParsedResponse forgotten = hub.call("DELETE", "/v1/conversations/claude/s1");
  EXPECT_EQ(forgotten.status, 200);
  EXPECT_EQ(forgotten.body, R"({"ok":true})");
  // The frame is compared byte for byte, so the order of the keys counts: agent, sessionID, type,
  // alphabetical as nlohmann's default object keeps them.
  EXPECT_EQ(client->readChunk(),
            "event: conversation.forgotten\ndata: {\"agent\":\"claude\",\"sessionID\":\"s1\","
            "\"type\":\"conversation.forgotten\"}\n\n");
  // The second deletion finds nothing. The quiet stream after it shows that neither a repeated nor
  // a failed deletion sends another event.
  EXPECT_EQ(hub.call("DELETE", "/v1/conversations/claude/s1").status, 404);
  EXPECT_TRUE(client->quietFor(50ms));

  json file;
  // The manual clock stands still from here on, so a write put off to a later time would never
  // come: the file would keep two sessions and the assertion below would fail.
  eventually([&] { return (file = json::parse(contents(hub.home() / "conversations.json")))["sessions"].size() == 1; },
             patience);
  ASSERT_EQ(file["sessions"].size(), 1u);
  EXPECT_EQ(file["sessions"][0]["sessionID"], "c1");
}

TEST(ConversationRoutes, AChangedConversationIsSentWithItsNewestFiveMessagesAndTheSettingsOfThatMoment) {
  InProcessHub hub;
  recordTwo(hub);
  auto client = subscribe(hub);
  // The settings change after the client has connected, so settings remembered from the start of
  // the stream would give the wrong canSend.
  allow(hub, {{"claude", true}});
  // The recording and the copy to compare with are made in one call, so no other change to the
  // store can come between them.
  const Conversation changed = *hub.withConversations([](ConversationStore& s) {
    s.record("claude", "s1", Role::assistant, "reply 8");
    return s.get("claude", "s1");
  });
  // Of the eight messages the frame holds reply 4 through reply 8.
  EXPECT_EQ(client->readChunk(),
            ConversationEvent(changed.latest(5).withMessaging(MessagingSettings{{{"claude", true}}})).sseFrame());
  allow(hub, {});
  // This changes the conversation without adding a message, so the second frame has the same five
  // messages but must show the settings saved just before.
  hub.withConversations([](ConversationStore& s) { return s.markWorking("claude", "s1", false); });
  const std::optional<std::string> frame = client->readChunk();
  ASSERT_TRUE(frame);
  // The 6 is the length of "data: ". The two line feeds that end the frame stay in the text, as
  // JSON allows white space after the value.
  const json data = json::parse(frame->substr(frame->find("data: ") + 6));
  EXPECT_EQ(data["type"], "conversation.updated");
  EXPECT_EQ(data["conversation"]["canSend"], false);
  EXPECT_EQ(data["conversation"]["messages"].size(), 5u);
  // Messages run from oldest to newest, so index 4 of five is the latest.
  EXPECT_EQ(data["conversation"]["messages"][4]["text"], "reply 8");
}

}  // namespace
}  // namespace velmo::testing
