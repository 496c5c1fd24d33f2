// POST /mcp through the real router and listener; ask_user waits on the store's manual clock.

#include "tests/Hub/InProcessHub.h"
#include "tests/Support/Eventually.h"

#include "hub/McpEndpoint.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

namespace velmo::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The id and arguments are spliced in as raw JSON, so a string id must bring its own quotes, and a
// test can send numbers such as 1e309 exactly as written. The name goes between quotes unescaped.
std::string call(const std::string& id, const std::string& name, const std::string& arguments) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/call","params":{"name":")" + name +
         R"(","arguments":)" + arguments + "}}";
}

// Bodies are compared byte for byte, so the members stand in the sorted order the endpoint writes:
// content before isError, and id before jsonrpc before result. The text is not escaped, so it must
// hold no quotes or backslashes.
std::string toolText(const std::string& id, const std::string& text) {
  return R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":{"content":[{"text":")" + text +
         R"(","type":"text"}],"isError":false}})";
}

// The id is raw JSON here too: "null" gives a bare null, the id expected when the message could
// not be read as a request.
std::string error(const std::string& id, int code, const std::string& message) {
  return R"({"error":{"code":)" + std::to_string(code) + R"(,"message":")" + message + R"("},"id":)" + id +
         R"(,"jsonrpc":"2.0"})";
}

// One hub serves the whole table, because none of these messages may leave a request in the store.
// The count after the loop would show it if one did.
TEST(McpEndpoint, AnswersEachMessageByItsMethodAndEchoesItsId) {
  InProcessHub hub;
  const std::string initialized = R"({"capabilities":{"tools":{}},"protocolVersion":"VERSION",)"
                                  R"("serverInfo":{"name":"velmo","version":"0.1.0"}})";
  const auto initializeAs = [&](const std::string& version) {
    std::string result = initialized;
    // The search is case-sensitive, so it passes over protocolVersion and stops at the
    // placeholder, whose length is the 7. For "2025-03-26" the result then holds
    // "protocolVersion":"2025-03-26".
    result.replace(result.find("VERSION"), 7, version);
    return result;
  };
  // An id that is null, true or an object counts as no id, so the message is taken as a
  // notification and gets no JSON-RPC reply, even for tools/call. With a usable id,
  // notifications/initialized is an unknown method. Numeric ids come back by value rather than by
  // spelling: 7.0 returns as 7, and 9000000000000000 as 9e+15, while -8999999999999999 keeps its
  // digits. A protocol version the endpoint does not know, or params that are no object, is
  // answered with 2025-06-18.
  const struct {
    std::string body;
    std::string reply;  // empty: 202 without a body
  } cases[] = {
      {"not json", error("null", -32700, "Parse error")},
      {"", error("null", -32700, "Parse error")},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", error("null", -32600, "Invalid request")},
      {R"("ping")", error("null", -32600, "Invalid request")},
      {R"({"jsonrpc":"2.0","id":1})", error("null", -32600, "Invalid request")},
      {R"({"jsonrpc":"2.0","id":1,"method":5})", error("null", -32600, "Invalid request")},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", ""},
      {R"({"jsonrpc":"2.0","id":null,"method":"tools/call"})", ""},
      {R"({"jsonrpc":"2.0","id":true,"method":"ping"})", ""},
      {R"({"jsonrpc":"2.0","id":{},"method":"ping"})", ""},
      {R"({"jsonrpc":"2.0","id":1,"method":"notifications/initialized"})",
       error("1", -32601, "Method not found: notifications/initialized")},
      {R"({"id":7,"method":"ping"})", R"({"id":7,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":7.5,"method":"ping"})", R"({"id":7.5,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":"7","method":"ping"})", R"({"id":"7","jsonrpc":"2.0","result":{}})"},
      {R"({"id":7.0,"method":"ping"})", R"({"id":7,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":-8999999999999999,"method":"ping"})", R"({"id":-8999999999999999,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":9000000000000000,"method":"ping"})", R"({"id":9e+15,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":1,"method":"PING"})", error("1", -32601, "Method not found: PING")},
      {R"({"id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})",
       R"({"id":1,"jsonrpc":"2.0","result":)" + initializeAs("2025-03-26") + "}"},
      {R"({"id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})",
       R"({"id":1,"jsonrpc":"2.0","result":)" + initializeAs("2024-11-05") + "}"},
      {R"({"id":1,"method":"initialize","params":{"protocolVersion":"2099-01-01"}})",
       R"({"id":1,"jsonrpc":"2.0","result":)" + initializeAs("2025-06-18") + "}"},
      {R"({"id":1,"method":"initialize","params":[]})",
       R"({"id":1,"jsonrpc":"2.0","result":)" + initializeAs("2025-06-18") + "}"},
      {R"({"id":1,"method":"tools/call","params":{}})", error("1", -32602, "Missing tool name")},
      {R"({"id":1,"method":"tools/call","params":{"name":3}})", error("1", -32602, "Missing tool name")},
      {call("2", "rm_rf", "{}"), error("2", -32602, "Unknown tool: rm_rf")},
      {call("2", "ask_user", "{}"), error("2", -32602, "ask_user requires a non-empty 'question'")},
      {call("2", "ask_user", R"({"question":""})"), error("2", -32602, "ask_user requires a non-empty 'question'")},
      {call("2", "ask_user", R"({"question":["Ready?"]})"),
       error("2", -32602, "ask_user requires a non-empty 'question'")},
      {call("2", "notify_user", R"({"title":"T"})"), error("2", -32602, "notify_user requires a non-empty 'message'")},
      {call("2", "notify_user", R"({"message":""})"), error("2", -32602, "notify_user requires a non-empty 'message'")},
  };
  for (const auto& c : cases) {
    const ParsedResponse response = hub.call("POST", "/mcp", c.body);
    // An empty reply in the table cannot be mistaken for an expected body, since a JSON-RPC answer
    // has at least its braces.
    if (c.reply.empty()) {
      EXPECT_EQ(response.status, 202) << c.body;
      EXPECT_EQ(response.body, "") << c.body;
      // The explicit zero length tells the client that the response is complete, so it need not
      // wait for a body on an open connection.
      EXPECT_EQ(response.headers.value("Content-Length"), "0") << c.body;
      EXPECT_FALSE(response.headers.value("Content-Type")) << c.body;
    } else {
      // JSON-RPC errors travel in a successful HTTP response, so a parse error has status 200 as
      // well, and the error code is found in the body alone.
      EXPECT_EQ(response.status, 200) << c.body;
      EXPECT_EQ(response.body, c.reply) << c.body;
      EXPECT_EQ(response.headers.value("Content-Type"), "application/json") << c.body;
    }
  }
  // No failure and no notification made anything.
  EXPECT_EQ(hub.withStore([](RequestStore& s) { return s.list().size(); }), 0u);
}

TEST(McpEndpoint, ListsItsTwoTools) {
  InProcessHub hub;
  const ParsedResponse response = hub.call("POST", "/mcp", R"({"id":1,"method":"tools/list"})");
  // The whole list is pinned as text, so a changed description, a new property or another member
  // order fails here. The bounds of 1 and 3600 and the default of 120 in the schema must agree
  // with what the timeout test below measures.
  EXPECT_EQ(
      response.body,
      R"({"id":1,"jsonrpc":"2.0","result":{"tools":[{"description":"Ask the user a question on their phone and wait )"
      R"(for the reply. Returns the reply text, or 'No answer within N s' if they do not respond in time.",)"
      R"("inputSchema":{"properties":{"options":{"description":"Optional choices to offer.","items":{"type":"string"},)"
      R"("type":"array"},"question":{"description":"The question to ask.","type":"string"},"timeout_seconds":{)"
      R"("description":"How long to wait for a reply. Default 120.","maximum":3600,"minimum":1,"type":"number"}},)"
      R"("required":["question"],"type":"object"},"name":"ask_user"},{"description":"Send the user a one-way )"
      R"(message on their phone. Does not wait for a reply.","inputSchema":{"properties":{"message":{"description":)"
      R"("The message to show.","type":"string"},"title":{"description":"Optional short title.","type":"string"}},)"
      R"("required":["message"],"type":"object"},"name":"notify_user"}]}})");
}

TEST(McpEndpoint, AskUserWaitsForTheTypedReply) {
  InProcessHub hub;
  // The call is sent without reading its response, because the answer has to come over a second
  // connection while this one stays open. The options mix in a number and a null to show that
  // entries other than strings are dropped.
  auto asking = hub.send("POST", "/mcp?client=probe",
                         call("3", "ask_user", R"({"question":"Ready?","options":["Yes",7,"No",null]})"));
  // This waits until the question is in the store. Moving the clock any earlier could shift the
  // time at which the question is created.
  const std::vector<VelmoRequest> pending = hub.pending();
  ASSERT_EQ(pending.size(), 1u);
  const VelmoRequest& question = pending[0];
  EXPECT_EQ(question.agent, "mcp:probe");
  EXPECT_EQ(question.kind, VelmoRequest::Kind::question);
  EXPECT_EQ(question.title, "Ready?");
  EXPECT_EQ(question.detail, "");
  EXPECT_EQ(question.options, (std::vector<std::string>{"Yes", "No"}));
  EXPECT_FALSE(question.session);
  // No timeout_seconds was given, so the default applies. The difference is exact because both
  // times come from the manual clock.
  EXPECT_EQ(*question.expiresAt - question.createdAt, 120s);

  // One second short of the 120, the question must still be open and nothing may have been written
  // to the waiting client.
  hub.advance(119s);
  EXPECT_TRUE(asking->quietFor(20ms));
  // The phone's route settles the request by its id. The typed text, not the decision, becomes the
  // tool's result on the first connection.
  const ParsedResponse answered =
      hub.call("POST", "/v1/requests/" + question.id + "/answer", R"({"decision":"allow","text":"Yes, go"})");
  EXPECT_EQ(answered.status, 200);
  EXPECT_EQ(asking->readResponse().body, toolText("3", "Yes, go"));
}

// Numbers are clamped into the range: 0 and -4 become 1 s, and 99999 becomes 3600 s. Values that
// are not numbers, and numbers too large for a double, take the default of 120 s. Fractions are
// cut to whole milliseconds, so 1.0509 waits 1050 ms where rounding would give 1051, and the text
// drops trailing zeros: 1.05 s, and 45 s for 45.0.
TEST(McpEndpoint, AskUserTimeoutsAreHeldToOneSecondThroughAnHour) {
  InProcessHub hub;
  const struct {
    // Kept as JSON source text rather than as a number, since the cases include strings, literals
    // and a number of 401 digits.
    std::string timeout;
    std::chrono::milliseconds wait;
    std::string text;
  } cases[] = {
      {"0", 1s, "No answer within 1 s"},
      {"-4", 1s, "No answer within 1 s"},
      {"99999", 3600s, "No answer within 3600 s"},
      {R"("30")", 120s, "No answer within 120 s"},
      {"true", 120s, "No answer within 120 s"},
      {"null", 120s, "No answer within 120 s"},
      {"2.5", 2500ms, "No answer within 2.5 s"},
      {"1.0509", 1050ms, "No answer within 1.05 s"},
      {"45.0", 45s, "No answer within 45 s"},
      // Past the range of a double: infinite, so the default rather than a parse error.
      {"1e309", 120s, "No answer within 120 s"},
      {"-1e309", 120s, "No answer within 120 s"},
      {"1" + std::string(400, '0'), 120s, "No answer within 120 s"},
  };
  for (const auto& c : cases) {
    auto asking = hub.send("POST", "/mcp",
                           call("4", "ask_user", R"({"question":"Q","timeout_seconds":)" + c.timeout + "}"));
    const std::vector<VelmoRequest> pending = hub.pending();
    // Exactly one request is pending because the question of the case before has expired. Were it
    // still open, pending[0] could be the wrong one.
    ASSERT_EQ(pending.size(), 1u) << c.timeout;
    // Without a client in the query, the agent falls back to this name.
    EXPECT_EQ(pending[0].agent, "mcp:unknown");
    EXPECT_EQ(*pending[0].expiresAt - pending[0].createdAt, c.wait) << c.timeout;
    // The clock moves by exactly the expected wait, so a longer timeout would leave the read below
    // without its answer. The check on expiresAt above catches a shorter one.
    hub.advance(c.wait);
    EXPECT_EQ(asking->readResponse().body, toolText("4", c.text)) << c.timeout;
    // An expired question stays in the store under its id, so its final state can still be read
    // after the client has its answer.
    EXPECT_EQ(hub.withStore([&](RequestStore& s) { return s.get(pending[0].id)->state; }),
              VelmoRequest::State::expired);
  }
}

TEST(McpEndpoint, AnAskWhoseClientGoesAwayExpiresItsQuestion) {
  InProcessHub hub;
  auto asking = hub.send("POST", "/mcp", call("5", "ask_user", R"({"question":"Still there?"})"));
  const std::string id = hub.pending().at(0).id;
  // The clock is not moved in this test, so the 120 s timeout cannot be what ends the question.
  // The closed connection has to do it.
  asking->close();
  const auto state = [&] { return hub.withStore([&](RequestStore& s) { return s.get(id)->state; }); };
  // The hub notices the close on its own thread some time later, so the state is polled instead of
  // read once.
  eventually([&] { return state() != VelmoRequest::State::pending; }, patience);
  EXPECT_EQ(state(), VelmoRequest::State::expired);
}

// A title that is missing, empty or not a string falls back to "Notice" rather than failing the
// call. The message becomes the detail, unlike ask_user, where the question is the title.
TEST(McpEndpoint, NotifyUserRecordsANotice) {
  InProcessHub hub;
  const struct {
    std::string arguments;
    std::string title;
  } cases[] = {
      {R"({"message":"Build done"})", "Notice"},
      {R"({"message":"Build done","title":""})", "Notice"},
      {R"({"message":"Build done","title":7})", "Notice"},
      {R"({"message":"Build done","title":"CI"})", "CI"},
  };
  for (const auto& c : cases) {
    const ParsedResponse response = hub.call("POST", "/mcp?client=ci", call("6", "notify_user", c.arguments));
    EXPECT_EQ(response.body, toolText("6", "Notification recorded")) << c.arguments;
    // The list has the newest request last, and notices from earlier cases remain in it, so back()
    // is the one just made.
    const VelmoRequest notice = hub.withStore([](RequestStore& s) { return s.list().back(); });
    EXPECT_EQ(notice.kind, VelmoRequest::Kind::notice);
    EXPECT_EQ(notice.agent, "mcp:ci");
    EXPECT_EQ(notice.title, c.title) << c.arguments;
    EXPECT_EQ(notice.detail, "Build done");
  }
  // A client's name is bounded as sessions are.
  hub.call("POST", "/mcp?client=" + std::string(1000, 'c'), call("7", "notify_user", R"({"message":"m"})"));
  // The limit of 256 applies to the name alone: 1000 characters are cut to 256, and the prefix
  // comes on top, 260 in total.
  EXPECT_EQ(hub.withStore([](RequestStore& s) { return s.list().back().agent; }), "mcp:" + std::string(256, 'c'));
}

TEST(McpEndpoint, ABodyOverTheLimitIsTooLarge) {
  InProcessHub hub;
  const std::string ping = R"({"id":1,"method":"ping"})";
  // Spaces after the object are valid JSON, so the body can be padded to exactly 1 MiB without
  // changing its meaning.
  const ParsedResponse atLimit = hub.call("POST", "/mcp", ping + std::string(1'048'576 - ping.size(), ' '));
  EXPECT_EQ(atLimit.status, 200);
  EXPECT_EQ(atLimit.body, R"({"id":1,"jsonrpc":"2.0","result":{}})");

  // One more space puts the body over the limit. It would still parse, so the refusal can only
  // come from its size, and it is a plain HTTP error rather than a JSON-RPC one.
  const ParsedResponse over = hub.call("POST", "/mcp", ping + std::string(1'048'577 - ping.size(), ' '));
  EXPECT_EQ(over.status, 413);
  EXPECT_THAT(over.head, ::testing::StartsWith("HTTP/1.1 413 Content Too Large\r\n"));
  EXPECT_EQ(over.body, R"({"error":"body_too_large"})");
  EXPECT_EQ(over.headers.value("Content-Type"), "application/json");
}

}  // namespace
}  // namespace velmo::testing
