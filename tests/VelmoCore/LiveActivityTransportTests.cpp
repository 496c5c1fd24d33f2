/*
 * Checks the two stand-by transports, which refuse each push they are given here, and the step
 * that turns a whole LiveActivityPush into the token, payload and kind a transport's own `send`
 * receives. A recording transport keeps what came through, so it can be compared with the push
 * that went in.
 */
#include "VelmoCore/LiveActivity/LiveActivityTransport.h"

#include "tests/Support/AsyncTestSupport.h"

#include <gtest/gtest.h>

#include <optional>

namespace velmo {
namespace {

using Result = LiveActivityPushResult;
using Event = LiveActivityPush::Event;

// Records what reached it.
class RecordingTransport final : public LiveActivityTransport {
 public:
  using LiveActivityTransport::send;
  bool isAvailable() const override { return true; }
  boost::asio::awaitable<Result> send(std::string token, std::vector<std::uint8_t> payload,
                                      LiveActivityPushKind kind) override {
    seen.emplace(kind, std::move(token), std::move(payload));
    co_return Result::sent();
  }
  std::optional<LiveActivityPush> seen;
};

Result outcome(testing::Loop& loop, LiveActivityTransport& transport, LiveActivityPush push) {
  std::optional<Result> result;
  // The lambda object lives only until the end of this statement and the coroutine uses its
  // captures, so the send has to finish inside start().
  loop.start([&]() -> boost::asio::awaitable<void> { result = co_await transport.send(std::move(push)); }());
  if (!result) throw std::logic_error("the send did not finish");
  return *result;
}

TEST(LiveActivityTransport, StandByTransportsNeverSend) {
  testing::Loop loop;
  NoTransport none;
  RelayTransport relay;
  for (LiveActivityTransport* transport : {static_cast<LiveActivityTransport*>(&none), static_cast<LiveActivityTransport*>(&relay)}) {
    EXPECT_FALSE(transport->isAvailable());
    EXPECT_EQ(outcome(loop, *transport, LiveActivityPush(Event::update, "00112233445566778899aabbccddeeff", 10, {})),
              Result::notConfigured());
  }
}

// For an update the priority decides the kind: 10 gives update(true), 9 gives update(false). Start
// and end carry no such flag, and 5 and 10 there leave the kind as it is.
TEST(LiveActivityTransport, SendingAPushTakesItsKindFromEventAndPriority) {
  testing::Loop loop;
  RecordingTransport transport;
  const struct {
    Event event;
    int priority;
    LiveActivityPushKind kind;
  } cases[] = {
      {Event::update, 10, LiveActivityPushKind::update(true)},
      {Event::update, 9, LiveActivityPushKind::update(false)},
      {Event::start, 5, LiveActivityPushKind::start()},
      {Event::end, 10, LiveActivityPushKind::end()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(loop, transport, LiveActivityPush(c.event, "00aa00aa00aa00aa", c.priority, {7})), Result::sent());
    ASSERT_TRUE(transport.seen);
    EXPECT_EQ(*transport.seen, LiveActivityPush(c.kind, "00aa00aa00aa00aa", {7}));
  }
}

}  // namespace
}  // namespace velmo
