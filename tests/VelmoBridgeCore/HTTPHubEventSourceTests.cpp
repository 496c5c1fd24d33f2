/*
 * Runs HTTPHubEventSource against a scripted HTTP peer on the loopback address, so a test sees the
 * raw request and writes the raw reply. A test starts a coroutine on the loop, waits for its
 * request to reach the peer, sends the reply and then waits for the call to finish; replies go to
 * the newest connection, so the wait for the request has to come first. Time is a manual clock
 * that moves when a test advances it. Failures show in two ways: the stream and the request lists
 * throw, while conversation and start option reads give an absent value.
 */
#include "VelmoBridgeCore/Hub/HTTPHubEventSource.h"
#include "Platform/Time/ManualClock.h"
#include "tests/Support/Eventually.h"
#include "tests/VelmoBridgeCore/BridgeTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace velmo {
namespace {

using namespace std::chrono_literals;
using testing::thrown;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using SourceError = HTTPHubEventSource::SourceError;

const std::string token(64, 'a');

// How many conversations the hub listed; none when the list was absent.
boost::asio::awaitable<std::optional<std::size_t>> listedCount(HTTPHubEventSource& source) {
  const auto listed = co_await source.conversations();
  co_return listed ? std::optional(listed->size()) : std::nullopt;
}

// Hands the stream out through `out`, which stays as it was when connect() throws. Both references
// have to outlive the started call.
boost::asio::awaitable<void> connectInto(HTTPHubEventSource& source, std::optional<SSEItemStream>& out) {
  out.emplace(co_await source.connect());
}

// Members are destroyed in reverse order, so the source goes before the peer, the loop and the
// clock it uses. The peer also has to be built before the source, whose endpoint takes the peer's
// port.
struct HTTPHubEventSourceTest : ::testing::Test {
  // Outlives the loop, whose pending frames may still hold timers on it.
  ManualClock clock;
  testing::Loop loop;
  testing::ScriptedPeer peer{loop};
  std::optional<std::string> currentToken = token;
  int tokenReads = 0;
  HTTPHubEventSource source{loop.executor(),
                            HubEndpoint{URLComponents{.host = "127.0.0.1", .port = peer.port()},
                                        [this] {
                                          // Runs when the source asks for a token, so a test that
                                          // changes currentToken affects the next call, and
                                          // tokenReads tells how often the source asked.
                                          ++tokenReads;
                                          return currentToken;
                                        }},
                            clock};

  // Opens the stream and answers 200 with the first piece of its body.
  SSEItemStream opened(const std::string& firstBytes) {
    std::optional<SSEItemStream> stream;
    // Counted before the call starts, so the wait below is for this call's own request even when
    // the test has made others.
    const std::size_t before = peer.server.requests().size();
    auto call = loop.start(connectInto(source, stream));
    peer.awaitRequest(before + 1);
    peer.server.send(peer.server.connections() - 1,
                     "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n" +
                         chunk(firstBytes));
    peer.awaitDone(call);
    call.value();
    return std::move(*stream);
  }
  // One piece of a chunked body: its length in hex, then the bytes. The 13 bytes of ":
  // connected\n\n" go out as "d", CR LF, the bytes, CR LF. Empty input would give the zero-length
  // chunk that ends the body.
  static std::string chunk(const std::string& bytes) {
    char size[16];
    std::snprintf(size, sizeof size, "%zx", bytes.size());
    return std::string(size) + "\r\n" + bytes + "\r\n";
  }
  // Picks the newest connection, which is the stream's as long as nothing else has connected since
  // opened().
  void send(const std::string& bytes) { peer.server.send(peer.server.connections() - 1, chunk(bytes)); }
  std::optional<SSEItem> next(SSEItemStream& stream) {
    auto call = loop.start(stream.next());
    peer.awaitDone(call);
    return call.value();
  }
};

TEST_F(HTTPHubEventSourceTest, TheStreamCarriesTheHubsItemsAndEndsWithTheBody) {
  SSEItemStream stream = opened(": connected\n\n");
  const std::string request = peer.server.requests().at(0);
  EXPECT_THAT(request, StartsWith("GET /v1/events HTTP/1.1\r\n"));
  EXPECT_THAT(request, HasSubstr("\r\nAuthorization: Bearer " + token + "\r\n"));
  EXPECT_THAT(request, HasSubstr("\r\nAccept: text/event-stream\r\n"));
  EXPECT_EQ(next(stream), SSEItem::comment("connected"));

  // A CR LF split between two pieces of the body is one line end.
  send("event: request.created\r");
  // Were this LF taken as a second line end, an empty line would part the event's name from its
  // data. The last line has no line end, so it is still incomplete when the body stops.
  send("\ndata: {}\r\n\r\ndata: unfinished");
  EXPECT_EQ(next(stream), SSEItem::event("request.created", "{}"));
  // The closing zero-length chunk, written raw to the stream's connection.
  peer.server.send(0, "0\r\n\r\n");
  EXPECT_EQ(next(stream), std::nullopt) << "the unfinished line is dropped and the stream ends";
}

TEST_F(HTTPHubEventSourceTest, AStreamThatPingsOutlivesItsTimeOutAndASilentOneFails) {
  SSEItemStream stream = opened(": connected\n\n");
  ASSERT_EQ(next(stream), SSEItem::comment("connected"));
  // Three gaps of 44 s make 132 s in all, far past the 45 s of silence that fail below, so the
  // limit counts from the latest bytes and not from the start of the stream.
  for (int ping = 0; ping < 3; ++ping) {
    clock.advance(44s);
    loop.settle();
    send(": ping\n\n");
    ASSERT_EQ(next(stream), SSEItem::comment("ping")) << "after ping " << ping;
  }
  // The read is already waiting when the clock moves. It is still open 44 s after the last ping
  // and fails at 45 s.
  auto waiting = loop.start(stream.next());
  clock.advance(44s);
  loop.settle();
  EXPECT_FALSE(waiting.done());
  clock.advance(1s);
  peer.awaitDone(waiting);
  const auto error = thrown<URLError>(waiting);
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->timedOut());
}

TEST_F(HTTPHubEventSourceTest, DroppingTheStreamEndsTheTransfer) {
  {
    // Its destructor is what is tested: the source lives on past this scope, so the closed
    // connection can come from the dropped stream alone.
    SSEItemStream stream = opened(": connected\n\n");
  }
  EXPECT_TRUE(testing::runUntil(loop.io, [&] { return peer.server.connection(0).closedByPeer; }));
}

TEST_F(HTTPHubEventSourceTest, AnotherStatusThrowsItAndGivesNoStream) {
  std::optional<SSEItemStream> stream;
  auto call = loop.start(connectInto(source, stream));
  peer.awaitRequest(1);
  peer.reply(401, "{\"error\":\"unauthorized\"}");
  peer.awaitDone(call);
  EXPECT_EQ(thrown<SourceError>(call), SourceError::status(401));
  EXPECT_FALSE(stream);
}

// A missing token is reported in each call's own way: three throw noToken and the two conversation
// reads give an absent value.
TEST_F(HTTPHubEventSourceTest, WithoutATokenNothingIsSentAndARestoredTokenServesAtOnce) {
  currentToken.reset();
  std::optional<SSEItemStream> opened;
  auto stream = loop.start(connectInto(source, opened));
  auto pending = loop.start(source.pendingRequests());
  auto all = loop.start(source.allRequests());
  auto conversations = loop.start(listedCount(source));
  auto conversation = loop.start(source.conversation("claude", "s1"));
  // Checked without any reply from the peer, as these calls have to end before they reach the
  // network.
  ASSERT_TRUE(stream.done() && pending.done() && all.done() && conversations.done() && conversation.done());
  EXPECT_EQ(thrown<SourceError>(stream), SourceError::noToken());
  EXPECT_EQ(thrown<SourceError>(pending), SourceError::noToken());
  EXPECT_EQ(thrown<SourceError>(all), SourceError::noToken());
  EXPECT_EQ(conversations.value(), std::nullopt);
  EXPECT_EQ(conversation.value(), std::nullopt);
  // Lets the loop work off what is pending, so that a connection begun by mistake would be
  // counted.
  loop.settle();
  EXPECT_EQ(peer.server.connections(), 0u);

  currentToken = token;
  auto again = loop.start(source.pendingRequests());
  EXPECT_THAT(peer.awaitRequest(1), HasSubstr("Bearer " + token));
  peer.reply(200, "[]");
  peer.awaitDone(again);
  EXPECT_TRUE(again.value().empty());
  // Five calls without a token and one with it: the token is read once per call and not kept
  // between calls.
  EXPECT_EQ(tokenReads, 6);
}

TEST_F(HTTPHubEventSourceTest, RequestListsAreReadStrictly) {
  const std::string listed = VelmoJSON::encode(nlohmann::json::array({testing::pendingRequest("abc").toJSON()}));
  auto pending = loop.start(source.pendingRequests());
  EXPECT_THAT(peer.awaitRequest(1), StartsWith("GET /v1/requests?state=pending HTTP/1.1\r\n"));
  peer.reply(200, listed);
  peer.awaitDone(pending);
  ASSERT_EQ(pending.value().size(), 1u);
  EXPECT_EQ(pending.value()[0], testing::pendingRequest("abc"));

  auto all = loop.start(source.allRequests());
  EXPECT_THAT(peer.awaitRequest(2), StartsWith("GET /v1/requests HTTP/1.1\r\n"));
  // The body is a valid list, so it is the status that makes this call fail.
  peer.reply(500, listed);
  peer.awaitDone(all);
  EXPECT_EQ(thrown<SourceError>(all), SourceError::status(500));

  auto broken = loop.start(source.pendingRequests());
  peer.awaitRequest(3);
  // Valid JSON of the wrong shape: an object where a list is due throws instead of passing for an
  // empty list.
  peer.reply(200, "{\"not\":\"a list\"}");
  peer.awaitDone(broken);
  EXPECT_TRUE(thrown<DecodeError>(broken));
}

TEST_F(HTTPHubEventSourceTest, ConversationReadsGiveAbsentOnAnyFailureButAnEmptyListIsAList) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::optional<std::size_t> count;
  };
  const Conversation one("claude", "s1", std::nullopt, std::nullopt, testing::date(100), {}, true);
  // The 404 carries a body that would read as an empty list, so a count of 0 there would mean the
  // status was ignored.
  const std::vector<Case> cases = {
      {"empty", 200, "[]", 0},
      {"one", 200, VelmoJSON::encode(nlohmann::json::array({one.toJSON()})), 1},
      {"status", 404, "[]", std::nullopt},
      {"not JSON", 200, "[", std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    auto call = loop.start(listedCount(source));
    EXPECT_THAT(peer.awaitRequest(i + 1), StartsWith("GET /v1/conversations HTTP/1.1\r\n"));
    peer.reply(cases[i].status, cases[i].body);
    peer.awaitDone(call);
    EXPECT_EQ(call.value(), cases[i].count);
  }
}

TEST_F(HTTPHubEventSourceTest, OneConversationIsCheckedBeforeAndAfterTheCall) {
  auto invalid = loop.start(source.conversation("claude", "bad/session"));
  ASSERT_TRUE(invalid.done());
  EXPECT_EQ(invalid.value(), std::nullopt);
  EXPECT_EQ(tokenReads, 0) << "nothing is prepared for an id that is not one";

  // A slash is fine in the agent's name, unlike in the session id above, but it has to be escaped
  // to stay within one path segment.
  const Conversation mine("a/b", "s1", std::nullopt, std::nullopt, testing::date(100), {}, true);
  auto call = loop.start(source.conversation("a/b", "s1"));
  // libcurl writes the escape in lower case.
  EXPECT_THAT(peer.awaitRequest(1), StartsWith("GET /v1/conversations/a%2fb/s1 HTTP/1.1\r\n"));
  peer.reply(200, VelmoJSON::encode(mine.toJSON()));
  peer.awaitDone(call);
  EXPECT_EQ(call.value(), mine);

  // A well-formed conversation with another session id than the one asked for is treated as
  // absent.
  const Conversation other("a/b", "s2", std::nullopt, std::nullopt, testing::date(100), {}, true);
  auto mismatched = loop.start(source.conversation("a/b", "s1"));
  peer.awaitRequest(2);
  peer.reply(200, VelmoJSON::encode(other.toJSON()));
  peer.awaitDone(mismatched);
  EXPECT_EQ(mismatched.value(), std::nullopt);
}

// The options read into `out`: a spawned task of optional StartOptions of its own has GCC 12 at
// -O3 take the moved-from value in Asio's completion for an uninitialized one.
boost::asio::awaitable<void> readStartOptions(HTTPHubEventSource& source, std::optional<StartOptions>& out) {
  out = co_await source.startOptions();
}

TEST_F(HTTPHubEventSourceTest, StartOptionsAreReadWholeAndAbsentOnAnyFailure) {
  const StartOptions offered(true, std::vector<std::string>{"claude"}, {"gemini"},
                             {StartFolder{"/work/app", testing::date(100)}});
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::optional<StartOptions> options;
  };
  const std::vector<Case> cases = {
      {"offered", 200, VelmoJSON::encode(offered.toJSON()), offered},
      {"status", 500, VelmoJSON::encode(offered.toJSON()), std::nullopt},
      {"a key missing", 200, R"({"enabled":true,"agents":[],"comingLater":[]})", std::nullopt},
      {"not JSON", 200, "{", std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    // Starts out filled, so an absent result has to be written by the call and can't be left over
    // from the start.
    std::optional<StartOptions> read = StartOptions{};
    auto call = loop.start(readStartOptions(source, read));
    EXPECT_THAT(peer.awaitRequest(i + 1), StartsWith("GET /v1/start/options HTTP/1.1\r\n"));
    peer.reply(cases[i].status, cases[i].body);
    peer.awaitDone(call);
    EXPECT_EQ(read, cases[i].options);
  }

  currentToken.reset();
  std::optional<StartOptions> read = StartOptions{};
  auto tokenless = loop.start(readStartOptions(source, read));
  loop.settle();
  ASSERT_TRUE(tokenless.done());
  EXPECT_EQ(read, std::nullopt);
  // One request per case and none for the call without a token.
  EXPECT_EQ(peer.server.requests().size(), cases.size());
}

}  // namespace
}  // namespace velmo
