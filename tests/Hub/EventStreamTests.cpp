// GET /v1/events through the real router and listener, with the heartbeat on a manual clock.

#include "tests/Hub/InProcessHub.h"
#include "tests/Support/Eventually.h"

#include "hub/EventStream.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <boost/asio/this_coro.hpp>

#include <atomic>

namespace velmo::testing {
namespace {

using namespace std::chrono_literals;
using Kind = VelmoRequest::Kind;

std::string frame(std::string_view event, const VelmoRequest& request) {
  return "event: " + std::string(event) + "\ndata: {\"request\":" + VelmoJSON::encode(request.toJSON()) +
         ",\"type\":\"" + std::string(event) + "\"}\n\n";
}

// A connected client that has read the head and the greeting.
std::unique_ptr<Client> subscribe(InProcessHub& hub) {
  auto client = hub.send("GET", "/v1/events");
  const ParsedResponse head = client->readHead();
  EXPECT_EQ(head.head,
            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
            "Transfer-Encoding: chunked\r\n\r\n");
  EXPECT_EQ(client->readChunk(), ": connected\n\n");
  return client;
}

TEST(EventStream, EveryClientGetsTheRequestEventsFromItsConnectionOn) {
  InProcessHub hub;
  const VelmoRequest before = hub.withStore([](RequestStore& s) {
    return s.create("claude",
                    HookPayload{.session = "s", .cwd = "/w", .title = "Bash", .detail = "ls", .kind = Kind::permission},
                    60s);
  });
  auto first = subscribe(hub);
  auto second = subscribe(hub);

  const auto [created, answered, notice] = hub.withStore([](RequestStore& s) {
    const VelmoRequest made =
        s.create("mcp:probe",
                 HookPayload{.title = "Ready?", .detail = "", .kind = Kind::question, .options = {"Yes", "No"}}, 60s);
    const VelmoRequest done = s.answer(made.id, VelmoAnswer{{}, "yes", {}, {}});
    return std::tuple{
        made, done,
        s.notify("codex", HookPayload{.session = "s", .cwd = "/w", .title = "Turn ended", .detail = "Done."})};
  });
  for (Client* client : {first.get(), second.get()}) {
    EXPECT_EQ(client->readChunk(), frame("request.created", created));
    EXPECT_EQ(client->readChunk(), frame("request.resolved", answered));
    EXPECT_EQ(client->readChunk(), frame("notice", notice));
  }
  // A client that connects later gets nothing of what came before.
  auto late = subscribe(hub);
  const VelmoRequest closed = hub.withStore([&](RequestStore& s) { return *s.close(before.id); });
  EXPECT_EQ(late->readChunk(), frame("request.resolved", closed));
  EXPECT_EQ(first->readChunk(), frame("request.resolved", closed));
}

TEST(EventStream, APingEveryFifteenSecondsOnItsOwnSchedule) {
  InProcessHub hub;
  auto client = subscribe(hub);
  hub.advance(10s);
  const VelmoRequest notice =
      hub.withStore([](RequestStore& s) { return s.notify("codex", HookPayload{.title = "A", .detail = "B"}); });
  EXPECT_EQ(client->readChunk(), frame("notice", notice));
  hub.advance(5s);
  EXPECT_EQ(client->readChunk(), ": ping\n\n");
  hub.advance(14s);
  EXPECT_TRUE(client->quietFor(50ms));
  hub.advance(1s);
  EXPECT_EQ(client->readChunk(), ": ping\n\n");
  hub.advance(30s);
  EXPECT_EQ(client->readChunk(), ": ping\n\n");
  EXPECT_EQ(client->readChunk(), ": ping\n\n");
}

TEST(EventStream, TheStreamEndsWhenTheRequestStoreGoesAway) {
  ManualClock clock;
  std::optional<RequestStore> store;
  HTTP::Router router;
  router.get("/v1/events", [&](const HTTP::Request&) -> boost::asio::awaitable<HTTP::Response> {
    const boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
    co_return EventStream::open({EventStream::requestEvents(*store)}, clock, executor);
  });
  HTTP::testing::RunningServer server(std::move(router));
  server.run([&] { store.emplace(server.io().get_executor(), clock, 500, 500); });
  Client client(server.port());
  client.send("GET /v1/events HTTP/1.1\r\n\r\n");
  EXPECT_EQ(client.readHead().status, 200);
  EXPECT_EQ(client.readChunk(), ": connected\n\n");
  server.run([&] { store.reset(); });
  EXPECT_EQ(client.readChunk(), std::nullopt);  // the last chunk: the body is complete
  // The heartbeat stops with the stream.
  eventually([&] { return server.run([&] { return clock.waiting(); }) == 0; }, patience);
  EXPECT_EQ(server.run([&] { return clock.waiting(); }), 0u);
}

// The number of timers on the hub's clock once it is `count`, else after the patience.
std::size_t timersOnceThere(InProcessHub& hub, std::size_t count) {
  eventually([&] { return hub.waitingTimers() == count; }, patience);
  return hub.waitingTimers();
}

TEST(EventStream, AClientThatGoesAwayStopsItsTasks) {
  InProcessHub hub;
  const std::size_t idle = hub.waitingTimers();
  auto client = subscribe(hub);
  // The heartbeat and the three subscriptions (requests, conversation changes, forgotten
  // conversations) each wait on the clock while nothing happens.
  EXPECT_EQ(timersOnceThere(hub, idle + 4), idle + 4);
  client->close();
  EXPECT_EQ(timersOnceThere(hub, idle), idle);
  // Nothing more is made for it: the stores' events and the clock find no subscriber.
  hub.withStore([](RequestStore& s) { return s.notify("codex", HookPayload{.title = "A", .detail = "B"}); });
  hub.withConversations([](ConversationStore& s) { return s.record("codex", "s1", ConversationMessage::Role::assistant, "Done."); });
  hub.advance(60s);
  EXPECT_EQ(hub.waitingTimers(), idle);
}

// A notice whose frame is about 32 kB.
VelmoRequest bigNotice(RequestStore& store) {
  std::string text;
  for (int i = 0; i < 4000; ++i) text += "\xF0\x9F\x98\x80";  // 4,000 four-byte characters
  return store.notify("codex", HookPayload{.title = text, .detail = text});
}

TEST(EventStream, AClientThatStopsReadingIsCutWhileOneThatReadsKeepsEverything) {
  InProcessHub hub;
  auto stalled = subscribe(hub);
  auto reading = subscribe(hub);
  constexpr int batches = 40, perBatch = 50;  // about 64 MB, far past the cap and the socket buffers
  std::atomic<int> received{0};
  std::atomic<bool> readerDone{false};
  std::thread reader([&] {
    try {
      while (received < batches * perBatch) {
        const std::optional<std::string> chunk = reading->readChunk();
        if (!chunk || !chunk->starts_with("event: notice\n")) break;
        ++received;
      }
    } catch (const std::exception&) {
    }
    readerDone = true;
  });
  std::size_t sent = 0;
  for (int b = 0; b < batches; ++b) {
    sent += hub.withStore([](RequestStore& s) {
      std::size_t bytes = 0;
      for (int i = 0; i < perBatch; ++i) bytes += frame("notice", bigNotice(s)).size();
      return bytes;
    });
    // Events come no faster than a reading client takes them.
    eventually([&] { return received >= (b + 1) * perBatch || readerDone; }, patience);
  }
  reader.join();
  EXPECT_EQ(received, batches * perBatch);

  // The stalled client gets what the kernel already held for it (a small part: the rest waited
  // in the hub, where the cap saw it), and then the end of the connection.
  const std::string rest = stalled->readToEnd();
  EXPECT_LT(rest.size(), EventStream::maxQueuedBytes / 4);
  EXPECT_TRUE(rest.find("event: notice\n") != std::string::npos);

  // The reader's stream goes on.
  hub.advance(15s);
  EXPECT_EQ(reading->readChunk(), ": ping\n\n");
}

TEST(EventStream, OneEventLargerThanTheCapStillReachesAClientThatKeepsUp) {
  InProcessHub hub;
  auto client = subscribe(hub);
  const std::vector<std::string> options(6, std::string(EventStream::maxQueuedBytes / 5, 'o'));
  const VelmoRequest big = hub.withStore([&](RequestStore& s) {
    return s.create("mcp:probe", HookPayload{.title = "Pick", .detail = "", .kind = Kind::question, .options = options},
                    60s);
  });
  EXPECT_EQ(client->readChunk(), frame("request.created", big));
  hub.advance(15s);
  EXPECT_EQ(client->readChunk(), ": ping\n\n");
}

}  // namespace
}  // namespace velmo::testing
