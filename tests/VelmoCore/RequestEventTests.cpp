/*
 * Checks how a request store hands out its events: as numbered pages read with a cursor, as
 * streams that push to subscribers, and as the text frames an event turns into. The page tests
 * publish notices or permissions, then read with a wait of zero or start a long poll and move the
 * manual clock by hand. Pollers and stream readers run on the fixture's loop, so a test turns it
 * with settle() or advance() before it looks at a result that had to wait. The frame test needs no
 * store.
 */
#include "Platform/Time/Timer.h"
#include "VelmoShared/Coding/VelmoJSON.h"
#include "tests/Support/SampleRequest.h"
#include "tests/VelmoCore/RequestStoreFixture.h"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>

namespace velmo {
namespace {

using testing::sampleRequest;

namespace asio = boost::asio;
using testing::RequestStoreTest;
using Page = RequestStore::EventPage;
using EventKind = RequestEvent::Kind;
using namespace std::chrono_literals;

std::vector<std::int64_t> seqs(const Page& page) {
  std::vector<std::int64_t> out;
  for (const auto& e : page.events) out.push_back(e.seq);
  return out;
}

// When tooOld is set, expectPages ignores nextCursor and seqs, so the 0 and {} in those rows are
// only filler.
struct PageCase {
  std::int64_t cursor;
  bool tooOld;
  std::int64_t nextCursor;
  std::vector<std::int64_t> seqs;
};

class RequestEventTest : public RequestStoreTest {
 protected:
  // Titles count from n0 again on each call, so a title identifies an event only within one call.
  void emitNotices(int n) {
    for (int i = 0; i < n; ++i) store->notify("claude", HookPayload{.title = "n" + std::to_string(i)});
  }
  void expectPages(const std::vector<PageCase>& cases) {
    for (const PageCase& c : cases) {
      SCOPED_TRACE("cursor " + std::to_string(c.cursor));
      auto page = loop.start(store->eventsAfter(c.cursor, 0s));
      // ASSERT leaves only this helper, not the calling test, and keeps value() from being read on
      // an unfinished poll.
      ASSERT_TRUE(page.done()) << "a page with wait 0 suspended";
      if (c.tooOld) {
        EXPECT_EQ(page.value(), Page::cursorTooOld());
      } else {
        EXPECT_FALSE(page.value().isCursorTooOld());
        EXPECT_EQ(page.value().cursor, c.nextCursor);
        EXPECT_EQ(seqs(page.value()), c.seqs);
      }
    }
  }
};

TEST_F(RequestEventTest, PagesOfAFreshStoreAndAfterThreeEvents) {
  EXPECT_EQ(store->eventCursor(), 0);
  // On an empty log -1 asks for the current position and 0 is up to date. A cursor ahead of the
  // newest number, such as 1, or below -1 is refused as too old.
  expectPages({{-1, false, 0, {}}, {0, false, 0, {}}, {1, true, 0, {}}, {-2, true, 0, {}}});
  emitNotices(3);
  expectPages({{-1, false, 3, {}}, {0, false, 3, {1, 2, 3}}, {2, false, 3, {3}}, {3, false, 3, {}}, {4, true, 0, {}}});
}

TEST_F(RequestEventTest, TrimmedLogKeepsTheNewestEvents) {
  // With room for two events, five notices leave 4 and 5. Cursor 3 still misses nothing because 4
  // comes next, while cursor 2 would need the dropped event 3.
  store = makeStore(500, 2);
  emitNotices(5);
  expectPages({{3, false, 5, {4, 5}}, {4, false, 5, {5}}, {2, true, 0, {}}, {5, false, 5, {}}, {6, true, 0, {}}});
}

// A hub that restarts numbers on after its start time, so a phone's cursor from the run before
// lies outside the window instead of silently skipping the new run's first events.
TEST_F(RequestEventTest, NumberingStartsAfterTheGivenBase) {
  const std::int64_t start = 1'700'000'000'000;
  store = makeStore(500, 500, start);
  EXPECT_EQ(store->eventCursor(), start);
  expectPages({{-1, false, start, {}}, {start, false, start, {}}, {5, true, 0, {}}});
  emitNotices(2);
  // The first event is numbered start + 1, so start is itself a valid cursor and start + 3 lies
  // past the newest event.
  expectPages({{start, false, start + 2, {start + 1, start + 2}}, {3, true, 0, {}}, {start + 3, true, 0, {}}});

  store = makeStore(500, 500, -7);
  EXPECT_EQ(store->eventCursor(), 0) << "a negative base would make -1 a cursor";
}

TEST_F(RequestEventTest, ALongPollWaitsOnceForTheNextEventOrTheDeadline) {
  emitNotices(3);
  auto quiet = loop.start(store->eventsAfter(3, 1s));
  advance(999ms);
  // One millisecond before the deadline the poll must still wait; the next step lands exactly on
  // 1s and ends it with an empty page and an unchanged cursor.
  EXPECT_FALSE(quiet.done());
  advance(1ms);
  ASSERT_TRUE(quiet.done());
  EXPECT_EQ(quiet.value(), Page::page(3, {}));

  auto first = loop.start(store->eventsAfter(3, 30s));
  auto second = loop.start(store->eventsAfter(3, 30s));
  EXPECT_FALSE(first.done() || second.done());
  const VelmoRequest r = permission();
  // Creating the request only makes the pollers ready; they finish when the loop is turned.
  loop.settle();
  ASSERT_TRUE(first.done() && second.done()) << "one event wakes every poller";
  const Page expected = Page::page(4, {{4, RequestEvent{EventKind::created, r}}});
  EXPECT_EQ(first.value(), expected);
  EXPECT_EQ(second.value(), expected);
  EXPECT_EQ(clock.waiting(), 0u) << "a woken poller left its timer behind";

  // The log moved past the cursor while the poller waited.
  store = makeStore(500, 1);
  emitNotices(1);
  auto stale = loop.start(store->eventsAfter(1, 30s));
  // Events 2 and 3 both arrive before the loop turns, and the log holds one event. The poller
  // wakes to find only 3, and its cursor 1 would have needed 2.
  emitNotices(2);
  loop.settle();
  ASSERT_TRUE(stale.done());
  EXPECT_TRUE(stale.value().isCursorTooOld());
}

// The || operator cancels the side that loses. The index is 0 if the poll ended first and 1 if the
// timer did. Both arguments are references, so they must outlive the coroutine.
asio::awaitable<std::size_t> pollAgainstTimer(RequestStore& store, Timer& timer) {
  using namespace asio::experimental::awaitable_operators;
  auto winner = co_await (store.eventsAfter(store.eventCursor(), 30s) || timer.waitFor(2s));
  co_return winner.index();
}

TEST_F(RequestEventTest, ACancelledPollReturnsThePageItHasAndLeavesNoPoller) {
  emitNotices(1);
  auto poll = loop.start(store->eventsAfter(1, 30s));
  poll.cancel();
  loop.settle();
  ASSERT_TRUE(poll.done());
  // Cancelling a poll yields an ordinary empty page at its own cursor, not an exception.
  EXPECT_EQ(poll.value(), Page::page(1, {}));
  EXPECT_EQ(clock.waiting(), 0u);
  emitNotices(1);  // would touch the cancelled poller if it were still registered
  loop.settle();

  // Cancelled by a race it lost.
  Timer timer(loop.executor(), clock);
  auto race = loop.start(pollAgainstTimer(*store, timer));
  advance(2s);
  ASSERT_TRUE(race.done());
  EXPECT_EQ(race.value(), 1u);
  // Zero shows that the losing poll's 30s timer went away with it, not just the 2s one that fired.
  EXPECT_EQ(clock.waiting(), 0u);
  emitNotices(1);
  loop.settle();
}

TEST_F(RequestEventTest, SubscribersGetEveryLaterEventInOrderAndKeepTheNewest256) {
  emitNotices(1);
  RequestStore::EventStream slow = store->events();
  // Held by pointer so the test can destroy this stream midway while slow stays subscribed.
  auto reader = std::make_unique<RequestStore::EventStream>(store->events());
  auto next = loop.start(reader->next());
  EXPECT_FALSE(next.done()) << "an event from before the subscription was delivered";
  const VelmoRequest r = permission();
  loop.settle();
  ASSERT_TRUE(next.done());
  EXPECT_EQ(next.value(), (RequestEvent{EventKind::created, r}));

  auto cancelled = loop.start(reader->next());
  cancelled.cancel();
  loop.settle();
  ASSERT_TRUE(cancelled.done());
  EXPECT_EQ(cancelled.value(), std::nullopt);
  reader.reset();  // dropping a stream unsubscribes it

  // Nobody has read slow yet, so it was sent the created event and 299 notices, 300 in total.
  // Keeping 256 drops the oldest 44: the created event and n0 to n42.
  emitNotices(299);
  std::vector<std::string> titles;
  while (true) {
    auto e = loop.start(slow.next());
    // A buffered event completes next() at once, so the first call that suspends means the buffer
    // is empty. That call is cancelled so no read stays pending on the stream.
    if (!e.done()) {
      e.cancel();
      loop.settle();
      break;
    }
    titles.push_back(e.value()->request().title);
  }
  ASSERT_EQ(titles.size(), RequestStore::subscriberBuffer);
  EXPECT_EQ(titles.front(), "n43");
  EXPECT_EQ(titles.back(), "n298");
  // Compares the numbers, because as text "n100" would sort before "n43".
  EXPECT_TRUE(std::is_sorted(titles.begin(), titles.end(), [](const std::string& a, const std::string& b) {
    return std::stoi(a.substr(1)) < std::stoi(b.substr(1));
  }));
}

TEST_F(RequestEventTest, EverySubscriberQueuesTheSameFrameBytes) {
  RequestStore::EventStream first = store->events(), second = store->events();
  auto one = loop.start(first.next());
  auto other = loop.start(second.next());
  permission();
  loop.settle();
  ASSERT_TRUE(one.done() && other.done());
  const auto frame = one.value()->sharedFrame();
  // Compares pointers, not contents: both subscribers must hold the same encoded string.
  EXPECT_EQ(other.value()->sharedFrame().get(), frame.get()) << "each subscriber encoded the event again";
  EXPECT_EQ(*frame, one.value()->sseFrame());
}

TEST(RequestEventFrameTest, FramesAreByteExact) {
  // The 1500 ms offset shows that fractions of a second are cut, not rounded, giving 00:00:01Z.
  // The quotes and line feed in detail show the escaping that keeps the data on one line.
  const VelmoRequest r = sampleRequest({.session = "s1",
                                        .cwd = "/home/me/project",
                                        .detail = "echo \"one\"\ntwo",
                                        .createdAt = ManualClock::defaultDate + std::chrono::milliseconds(1500),
                                        .expiresAt = ManualClock::defaultDate + std::chrono::seconds(120)});

  EXPECT_EQ(RequestEvent(EventKind::created, r).sseFrame(),
            "event: request.created\n"
            "data: {\"request\":{\"agent\":\"claude\",\"createdAt\":\"2025-01-01T00:00:01Z\",\"cwd\":"
            "\"/home/me/project\",\"detail\":\"echo \\\"one\\\"\\ntwo\",\"expiresAt\":\"2025-01-01T00:02:00Z\","
            "\"id\":\"abcdef\",\"kind\":\"permission\",\"options\":[],\"session\":\"s1\",\"state\":\"pending\","
            "\"title\":\"Bash\"},\"type\":\"request.created\"}\n\n");

  for (EventKind kind : allCases<EventKind>()) {
    const std::string frame = RequestEvent(kind, r).sseFrame();
    const std::string name(rawValue(kind));
    SCOPED_TRACE(name);
    ASSERT_TRUE(frame.starts_with("event: " + name + "\ndata: {\"request\":"));
    ASSERT_TRUE(frame.ends_with(",\"type\":\"" + name + "\"}\n\n"));
    // The three are the end of the event line, the end of the data line and the blank line that
    // closes the frame.
    EXPECT_EQ(std::count(frame.begin(), frame.end(), '\n'), 3) << "a line feed escaped the JSON";
  }
  EXPECT_EQ(RequestEvent(EventKind::notice, r).name(), "notice");
  EXPECT_EQ(RequestEvent(EventKind::resolved, r).name(), "request.resolved");
}

}  // namespace
}  // namespace velmo
