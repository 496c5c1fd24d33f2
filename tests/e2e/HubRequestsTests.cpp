// The request routes, the event stream and the MCP endpoint of the real velmod.

#include "tests/e2e/RunningHub.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

namespace velmo::testing {
namespace {

using nlohmann::json;

// Exercises one shared velmod as three kinds of client: an MCP caller, a subscriber to the event
// stream and a user of the request routes. A question asked over MCP is held open, announced as an
// event, listed as pending and released by an answer posted to its route. The helpers are static
// and use the shared `hub`, so a request left pending by one test would be seen by the next; the
// first test counts on finding exactly one.
class HubRequests : public SharedHubTest<HubRequests> {
 protected:
  static HTTPCall post(std::string target, std::string body) {
    return HTTPCall{"POST", std::move(target), {hub->bearer(), "Content-Type: application/json"}, std::move(body)};
  }
  static HTTPCall get(std::string target) { return HTTPCall{"GET", std::move(target), {hub->bearer()}, ""}; }

  // A client on /v1/events that has read the head and the greeting.
  static std::unique_ptr<Client> subscribe() {
    auto client = std::make_unique<Client>(hub->port());
    client->send(get("/v1/events").bytes());
    const auto head = client->readHead();
    // These are EXPECTs because an ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.headers.value("Content-Type"), "text/event-stream");
    EXPECT_EQ(head.headers.value("Cache-Control"), "no-cache");
    EXPECT_EQ(client->readChunk(), ": connected\n\n");
    return client;
  }
};

// Both parameters are pasted in as raw JSON without escaping: id "1" becomes the number 1, and a
// string id would have to bring its own quotes.
std::string askUser(const std::string& id, const std::string& arguments) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/call","params":{"name":"ask_user","arguments":)" +
         arguments + "}}";
}

TEST_F(HubRequests, AnMcpQuestionIsStreamedListedAndReleasedByItsOneAnswer) {
  // The subscription comes before the question, or its created event could be missed.
  auto events = subscribe();
  // The call gets no response until the question is answered, so it needs a connection of its own.
  Client asking(hub->port());
  ASSERT_TRUE(asking.send(
      post("/mcp?client=probe", askUser("1", R"({"question":"Ready?","options":["Yes","No"]})")).bytes()));

  // Once the event has been read, the question exists and the list below must contain it.
  const std::optional<std::string> created = events->readChunk();
  ASSERT_TRUE(created);
  const auto listed = hub->call(get("/v1/requests?state=pending"));
  ASSERT_EQ(listed.status, 200);
  const json pending = json::parse(listed.body);
  ASSERT_EQ(pending.size(), 1u);
  const json& question = pending[0];
  EXPECT_EQ(question.at("agent"), "mcp:probe");
  EXPECT_EQ(question.at("kind"), "question");
  EXPECT_EQ(question.at("state"), "pending");
  EXPECT_EQ(question.at("title"), "Ready?");
  EXPECT_EQ(question.at("options"), json::array({"Yes", "No"}));
  // The comparison is byte for byte. It works because nlohmann's json sorts object keys, which
  // puts `request` before `type`, and dump() adds no spaces.
  EXPECT_EQ(*created, "event: request.created\ndata: {\"request\":" + question.dump() +
                          ",\"type\":\"request.created\"}\n\n");

  const std::string answerRoute = "/v1/requests/" + question.at("id").get<std::string>() + "/answer";
  // Free text is accepted even though it is neither of the options "Yes" and "No".
  const auto answered = hub->call(post(answerRoute, R"({"text":"say hi"})"));
  EXPECT_EQ(answered.status, 200);
  EXPECT_EQ(json::parse(answered.body).at("state"), "answered");
  EXPECT_EQ(asking.readResponse().body,
            R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"say hi","type":"text"}],"isError":false}})");
  EXPECT_THAT(events->readChunk().value_or(""), ::testing::StartsWith("event: request.resolved\n"));

  // The first answer stands; a later one gets 409 and changes nothing for the caller already
  // released.
  const auto again = hub->call(post(answerRoute, R"({"text":"say hi again"})"));
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body, R"({"error":"already_resolved"})");
}

TEST_F(HubRequests, McpNotificationsAreAcceptedAndAnOversizedBodyIsTooLarge) {
  // A JSON-RPC message without an id is a notification, so it gets 202 and an empty body instead
  // of a result.
  const auto accepted = hub->call(post("/mcp", R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
  EXPECT_EQ(accepted.status, 202);
  EXPECT_EQ(accepted.headers.value("Content-Length"), "0");
  EXPECT_EQ(accepted.body, "");

  // 1'048'577 bytes is 1 MiB (1024 * 1024) plus one.
  const auto tooLarge = hub->call(post("/mcp", std::string(1'048'577, ' ')));
  EXPECT_EQ(tooLarge.status, 413);
  EXPECT_THAT(tooLarge.head, ::testing::StartsWith("HTTP/1.1 413 Content Too Large\r\n"));
  EXPECT_EQ(tooLarge.body, R"({"error":"body_too_large"})");
}

TEST_F(HubRequests, AnEventClientThatNeverReadsIsCut) {
  auto stalled = subscribe();
  std::string text;
  // Each emoji takes 4 bytes in UTF-8, so `text` is 16,000 bytes, and title and message together
  // make 32,000.
  for (int i = 0; i < 4000; ++i) text += "\xF0\x9F\x98\x80";  // a frame of about 32 kB per notice
  const std::string notify = json{{"jsonrpc", "2.0"},
                                  {"id", 1},
                                  {"method", "tools/call"},
                                  {"params", {{"name", "notify_user"}, {"arguments", {{"title", text}, {"message", text}}}}}}
                                 .dump();
  Client caller(hub->port());
  constexpr std::size_t notices = 2000;  // about 64 MB, far past the cap and the socket buffers
  for (std::size_t i = 0; i < notices; ++i) {
    ASSERT_TRUE(caller.send(post("/mcp?client=flood", notify).bytes()));
    // Reading each response before the next send shows that the stalled subscriber does not hold
    // up other callers.
    ASSERT_EQ(caller.readResponse().status, 200);
  }
  // What was already on its way arrives, then the connection ends.
  const std::string rest = stalled->readToEnd();
  // All 2000 frames would come to more than 64,000,000 bytes, so receiving less proves that the
  // stream was cut short.
  EXPECT_LT(rest.size(), notices * 32'000);
  // The hub still serves new clients.
  auto fresh = subscribe();
  EXPECT_EQ(hub->call(get("/health")).status, 200);
}

}  // namespace
}  // namespace velmo::testing
