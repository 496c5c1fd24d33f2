// POST /v1/messages and /v1/activity through the real router and listener.

#include "tests/Hub/InProcessHub.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

namespace velmo::testing {
namespace {

using nlohmann::json;

// Takes a copy of the conversation on the hub's loop and reads it here afterwards. A session
// without a conversation gives an empty list, so a comparison fails plainly instead of
// dereferencing nothing.
std::vector<std::string> texts(InProcessHub& hub, const std::string& session) {
  const std::optional<Conversation> c =
      hub.withConversations([&](ConversationStore& s) { return s.get("hermes", session); });
  std::vector<std::string> out;
  if (c) {
    for (const ConversationMessage& m : c->messages) out.push_back(m.text());
  }
  return out;
}

TEST(PostedRoutes, TurnsAreRecordedOnceAndRefusalsAnswerInvalidMessage) {
  InProcessHub hub;
  const auto post = [&](const std::string& body) { return hub.call("POST", "/v1/messages", body); };
  // The body is well formed, so the refusal is due to the agent.
  const ParsedResponse codex = post(R"({"agent":"codex","sessionID":"x","text":"hi"})");
  EXPECT_EQ(codex.status, 400);
  EXPECT_EQ(codex.body, R"({"error":"invalid_message"})");

  // The user text here is a system marker rather than something a person typed. It is left out
  // without failing the post, so the session holds just "ok".
  const ParsedResponse system =
      post(R"({"agent":"hermes","sessionID":"h1","user":"[ASYNC DELEGATION BATCH COMPLETE] x","text":"ok","turnID":"t1"})");
  EXPECT_EQ(system.status, 200);
  EXPECT_EQ(system.headers.value("Content-Type"), "application/json");
  EXPECT_EQ(system.body, R"({"ok":true})");
  EXPECT_EQ(texts(hub, "h1"), std::vector<std::string>{"ok"});

  // The turn comes in two posts with the same turnID: first the user's text, then the same text
  // with the reply. The second adds only "Shipped.", so "Ship it" stands once in the list.
  EXPECT_EQ(post(R"({"agent":"hermes","sessionID":"h1","user":"Ship it","turnID":"t2"})").body, R"({"ok":true})");
  EXPECT_EQ(post(R"({"agent":"hermes","sessionID":"h1","user":"Ship it","text":"Shipped.","turnID":"t2"})").body,
            R"({"ok":true})");
  EXPECT_EQ(texts(hub, "h1"), (std::vector<std::string>{"ok", "Ship it", "Shipped."}));

  // The last body is over 1 MiB, since its text alone has 1,048,576 characters. The failure output
  // is cut to 60 characters for its sake.
  for (const std::string& body : {std::string("not json"), std::string(R"({"agent":"hermes","sessionID":"h1","text":1})"),
                                 std::string(R"({"agent":"hermes","text":"hi"})"), std::string("[]"),
                                 R"({"agent":"hermes","sessionID":"h1","text":")" + std::string(1'048'576, 'x') + "\"}"}) {
    const ParsedResponse refused = post(body);
    EXPECT_EQ(refused.status, 400) << body.substr(0, 60);
    EXPECT_EQ(refused.body, R"({"error":"invalid_message"})") << body.substr(0, 60);
  }
}

TEST(PostedRoutes, ActivityAnswersWhetherItChangedAndRefusesWithInvalidArgs) {
  InProcessHub hub;
  const auto post = [&](const std::string& body) { return hub.call("POST", "/v1/activity", body); };
  // The message creates the session that the activity posts refer to.
  hub.call("POST", "/v1/messages", R"({"agent":"hermes","sessionID":"h1","text":"ok"})");
  // A session with no activity posted yet already counts as idle, so this succeeds but reports no
  // change.
  EXPECT_EQ(post(R"({"agent":"hermes","sessionID":"h1","state":"idle"})").body, R"({"ok":true,"changed":false})");
  EXPECT_EQ(post(R"({"agent":"hermes","sessionID":"h1","state":"working"})").body, R"({"ok":true,"changed":true})");
  EXPECT_EQ(post(R"({"agent":"hermes","sessionID":"h1","state":"done"})").body, R"({"ok":true,"changed":true})");

  const std::string padded = R"({"agent":"hermes","sessionID":"h1","state":"idle","pad":")";
  // The 2 leaves room for the closing quote and brace, which brings the body to exactly 4,096
  // bytes.
  const std::string fits = padded + std::string(4'096 - padded.size() - 2, 'x') + "\"}";
  ASSERT_EQ(fits.size(), 4'096u);
  EXPECT_EQ(post(fits).status, 200);
  // The first body takes off the closing quote and brace and puts them back after one more x,
  // giving valid JSON of 4,097 bytes, one over the limit. The others fail on the agent, an unknown
  // state, a missing state and broken JSON.
  for (const std::string& body : {fits.substr(0, fits.size() - 2) + "x\"}", std::string(R"({"agent":"claude","sessionID":"h1","state":"idle"})"),
                                 std::string(R"({"agent":"hermes","sessionID":"h1","state":"asleep"})"),
                                 std::string(R"({"agent":"hermes","sessionID":"h1"})"), std::string("{")}) {
    const ParsedResponse refused = post(body);
    EXPECT_EQ(refused.status, 400) << body.size();
    EXPECT_EQ(refused.body, R"({"error":"invalid_args"})") << body.size();
  }
}

}  // namespace
}  // namespace velmo::testing
