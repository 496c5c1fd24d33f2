// The cloud bridge's hub clients against the real velmod, paired with one phone by `velmo pair`.

#include "VelmoBridgeCore/Hub/HTTPHubAnswerer.h"
#include "VelmoBridgeCore/Hub/HTTPHubEventSource.h"
#include "VelmoBridgeCore/Hub/HubEvent.h"
#include "VelmoCore/RequestStore/RequestEvent.h"
#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/Home/Token.h"
#include "tests/Support/AsyncTestSupport.h"
#include "tests/Support/Eventually.h"
#include "tests/Support/Ports.h"
#include "tests/Support/TemporaryHome.h"
#include "tests/Support/TestSupport.h"
#include "tests/cli/RunProgram.h"
#include "tests/e2e/RunningHub.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>

namespace velmo::testing {
namespace {

using namespace std::chrono_literals;

// If connect() throws, emplace() is never reached and the optional stays as it was, so a refused
// connection leaves it empty. Both arguments are references and must outlive the coroutine.
boost::asio::awaitable<void> connectInto(HTTPHubEventSource& source, std::optional<SSEItemStream>& stream) {
  stream.emplace(co_await source.connect());
}

// The hub and the paired key are static, so the tests in this suite share one velmod and whatever
// requests earlier tests left in it. A test therefore finds its own request by id, not by position
// or count. The loop is a plain member, so each test gets a fresh one.
class BridgeHub : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    hub = new RunningHub({}, [](const std::filesystem::path& home) {
      const auto run = runVelmo({"pair", "--name", "Probe"}, {{"VELMO_HOME", home.string()}, {"VELMO_NO_OPEN", "1"}});
      // A failed assertion returns from this lambda only; keyID then stays empty while the suite's
      // setup goes on.
      ASSERT_EQ(run.status, 0) << run.err;
      // The id is the 16 characters after "(id ": with that text found at offset 10, the cut
      // starts at 14.
      keyID = run.out.substr(run.out.find("(id ") + 4, 16);
    });
  }
  static void TearDownTestSuite() {
    EXPECT_EQ(hub->process().stop().status, 0);
    delete hub;
    hub = nullptr;
  }
  // A fatal failure here keeps the test body from running against a hub that did not come up.
  void SetUp() override { ASSERT_NE(hub->banner().find("listening"), std::string::npos) << hub->banner(); }

  // The port is the shared hub's whatever home is passed, so a client given another home differs
  // only in what it finds there.
  EnvironmentMap environment(const std::filesystem::path& home) const {
    return {{"VELMO_HOME", home.string()}, {"VELMO_PORT", std::to_string(hub->port())}};
  }
  HTTPHubEventSource source() { return HTTPHubEventSource::local(loop.executor(), environment(hub->home())); }
  HTTPHubAnswerer answerer(std::optional<VelmoAnswer::Channel> via) {
    return HTTPHubAnswerer::local(loop.executor(), environment(hub->home()), via);
  }

  // Turns the loop until the call has finished.
  template <typename T>
  const Spawned<T>& finish(const Spawned<T>& call) {
    // A call that hangs fails after hubPatience instead of blocking the suite. It has to be
    // EXPECT, since ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(runUntil(
        loop.io, [&] { return call.done(); }, hubPatience));
    return call;
  }
  // E is named by the caller and T deduced. A call that succeeds, or fails with another type,
  // gives nullopt, which then compares unequal to the expected error.
  template <typename E, typename T>
  std::optional<E> thrown(const Spawned<T>& call) {
    try {
      finish(call).value();
    } catch (const E& error) {
      return error;
    } catch (...) {
    }
    return std::nullopt;
  }

  // A test request for the paired phone, made through the hub's own route.
  std::string postTest() const {
    const ParsedResponse created = hub->call(HTTPCall{
        "POST", "/v1/test", {hub->bearer(), "Content-Type: application/json"}, "{\"keyID\":\"" + keyID + "\"}"});
    EXPECT_EQ(created.status, 200) << created.body;
    return VelmoJSON::parse(created.body).value("id", "");
  }

  static inline RunningHub* hub = nullptr;
  static inline std::string keyID;
  Loop loop;
};

TEST_F(BridgeHub, TheStreamCarriesTheTestRequestAndTheAnswerIsRecordedWithItsChannel) {
  HTTPHubEventSource events = source();
  std::optional<SSEItemStream> stream;
  auto connected = loop.start(connectInto(events, stream));
  finish(connected).value();
  ASSERT_TRUE(stream);
  // Reading the opening comment first proves the stream is open before the request is posted.
  auto first = loop.start(stream->next());
  EXPECT_EQ(finish(first).value(), SSEItem::comment("connected"));

  const std::string id = postTest();
  std::optional<HubEvent> created;
  // Items that decode to no hub event are skipped. A stream that ends yields an empty item, and
  // the assertion then stops the test rather than letting it loop on.
  while (!created) {
    auto item = loop.start(stream->next());
    const std::optional<SSEItem>& next = finish(item).value();
    ASSERT_TRUE(next);
    created = HubEvent::decode(*next);
  }
  EXPECT_EQ(created->kind, HubEvent::Kind::created);
  EXPECT_EQ(created->request.id, id);
  EXPECT_EQ(created->request.kind, VelmoRequest::Kind::test);
  EXPECT_EQ(created->request.target, keyID);

  HTTPHubAnswerer viaCloud = answerer(VelmoAnswer::Channel::icloud);
  auto applied = loop.start(viaCloud.answer(id, VelmoAnswer::ack()));
  EXPECT_EQ(finish(applied).value(), HubAnswerOutcome::applied);
  // The same answer a second time is reported as already resolved, so a repeat can be told from a
  // first success.
  auto again = loop.start(viaCloud.answer(id, VelmoAnswer::ack()));
  EXPECT_EQ(finish(again).value(), HubAnswerOutcome::alreadyResolved);

  const ParsedResponse listed = hub->call(HTTPCall{"GET", "/v1/requests", {hub->bearer()}, ""});
  // Without this flag the loop would pass unnoticed if the answered request were absent from the
  // list.
  bool found = false;
  for (const nlohmann::json& request : VelmoJSON::parse(listed.body)) {
    if (request.value("id", "") != id) continue;
    found = true;
    EXPECT_EQ(request["answer"], (nlohmann::json{{"decision", "ack"}, {"via", "icloud"}}));
  }
  EXPECT_TRUE(found) << listed.body;

  auto unknown = loop.start(viaCloud.answer("doesnotexist0", VelmoAnswer::ack()));
  EXPECT_EQ(finish(unknown).value(), HubAnswerOutcome::notFound);
  VelmoAnswer allow;
  allow.decision = VelmoAnswer::Decision::allow;
  // The first request is already resolved, so a new one is posted: the outcome then depends only
  // on "allow" not fitting a test request.
  auto wrong = loop.start(viaCloud.answer(postTest(), allow));
  EXPECT_EQ(finish(wrong).value(), HubAnswerOutcome::invalid);
}

TEST_F(BridgeHub, AnotherTokenIsRefusedAndNoTokenSendsNothing) {
  std::string other = Token::generate();
  ASSERT_NE(other, hub->token());
  // Built directly instead of through local(), so that the token is the only thing wrong: host and
  // port are the running hub's.
  HTTPHubEventSource stranger(
      loop.executor(), HubEndpoint{URLComponents{.host = "127.0.0.1", .port = hub->port()}, [other] { return other; }});
  std::optional<SSEItemStream> stream;
  auto refused = loop.start(connectInto(stranger, stream));
  EXPECT_EQ(thrown<HTTPHubEventSource::SourceError>(refused), HTTPHubEventSource::SourceError::status(401));

  TemporaryHome empty;
  HTTPHubEventSource tokenless = HTTPHubEventSource::local(loop.executor(), environment(empty.home()));
  auto none = loop.start(connectInto(tokenless, stream));
  // The hub is reachable on this port, so noToken instead of a 401 shows that the client itself
  // gave up.
  EXPECT_EQ(thrown<HTTPHubEventSource::SourceError>(none), HTTPHubEventSource::SourceError::noToken());
  HTTPHubAnswerer answerless = HTTPHubAnswerer::local(loop.executor(), environment(empty.home()), std::nullopt);
  auto noAnswer = loop.start(answerless.sendTest(keyID));
  EXPECT_EQ(thrown<HTTPHubAnswerer::AnswerError>(noAnswer), HTTPHubAnswerer::AnswerError::noToken());
  // Both attempts were handed this optional, so it being empty covers the two of them.
  EXPECT_FALSE(stream);
}

TEST_F(BridgeHub, AProxyInTheEnvironmentIsPassedBy) {
  const std::string proxy = "http://127.0.0.1:" + std::to_string(freePort());
  const ScopedEnvironment environment{{"http_proxy", proxy.c_str()},
                                      {"HTTP_PROXY", proxy.c_str()},
                                      {"ALL_PROXY", proxy.c_str()},
                                      {"no_proxy", nullptr},
                                      {"NO_PROXY", nullptr}};
  HTTPHubEventSource events = source();
  auto pending = loop.start(events.pendingRequests());
  // finish() only waits; whether the call threw is checked on the next line.
  finish(pending);
  EXPECT_FALSE(pending.failed());
  HTTPHubAnswerer hubAnswerer = answerer(std::nullopt);
  auto test = loop.start(hubAnswerer.sendTest(keyID));
  EXPECT_EQ(finish(test).value().target, keyID);
}

// The hub names its kinds of request event in one table and the bridge reads them in another:
// each frame the hub writes reads as the same kind.
TEST(BridgeHubKinds, EachFrameTheHubWritesReadsAsItsKind) {
  VelmoRequest request;
  request.id = "abc";
  request.agent = "claude";
  request.title = "Bash";
  // Whole seconds, so the comparison at the end cannot hinge on a fraction lost in the written
  // text.
  request.createdAt = std::chrono::system_clock::time_point(std::chrono::seconds(1'735'689'000));
  const std::pair<RequestEvent::Kind, HubEvent::Kind> kinds[] = {
      {RequestEvent::Kind::created, HubEvent::Kind::created},
      {RequestEvent::Kind::resolved, HubEvent::Kind::resolved},
      {RequestEvent::Kind::notice, HubEvent::Kind::notice},
  };
  for (const auto& [written, read] : kinds) {
    // A new parser for each kind keeps leftover input of one frame out of the next.
    SSEParser parser;
    const std::vector<SSEItem> items = parser.feed(RequestEvent(written, request).sseFrame());
    ASSERT_EQ(items.size(), 1u);
    const std::optional<HubEvent> decoded = HubEvent::decode(items.front());
    ASSERT_TRUE(decoded) << RequestEvent(written, request).sseFrame();
    // Compares the request along with the kind, so a field lost between writing and reading fails
    // here too.
    EXPECT_EQ(*decoded, HubEvent(read, request));
  }
}

}  // namespace
}  // namespace velmo::testing
