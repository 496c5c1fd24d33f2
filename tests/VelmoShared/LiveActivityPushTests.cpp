/*
 * Checks how a push kind maps to an event and a delivery priority and back, and how push results
 * compare. A push stores event and priority as separate fields and rebuilds its kind from them, so
 * the mapping has to survive the round trip for each kind in the table.
 */
#include "VelmoShared/LiveActivity/LiveActivityPush.h"

#include <gtest/gtest.h>

namespace velmo {
namespace {

using Event = LiveActivityPush::Event;
using Kind = LiveActivityPushKind;

TEST(LiveActivityPushKind, EventsAndPriorities) {
  const struct {
    Kind kind;
    Event event;
    int priority;
  } kinds[] = {
      {Kind::update(true), Event::update, 10},
      {Kind::update(false), Event::update, 5},
      {Kind::start(), Event::start, 10},
      {Kind::end(), Event::end, 5},
  };
  for (const auto& k : kinds) {
    EXPECT_EQ(k.kind.event(), k.event);
    EXPECT_EQ(k.kind.priority(), k.priority);
    EXPECT_EQ(Kind(k.event, k.priority), k.kind);
    const LiveActivityPush push(k.kind, "00112233445566778899aabbccddeeff", {1, 2});
    EXPECT_EQ(push.event, k.event);
    EXPECT_EQ(push.priority, k.priority);
    EXPECT_EQ(push.kind(), k.kind);
  }
  // For an update the priority is a threshold: 9 gives the low kind, 10 and 11 the high one. Start
  // and end ignore the number they are given.
  EXPECT_EQ(Kind(Event::update, 9), Kind::update(false));
  EXPECT_EQ(Kind(Event::update, 11), Kind::update(true));
  EXPECT_EQ(Kind(Event::start, 5), Kind::start());
  EXPECT_EQ(Kind(Event::end, 10), Kind::end());
  EXPECT_NE(Kind::update(true), Kind::update(false));
  EXPECT_EQ(rawValue(Event::update), "update");
}

TEST(LiveActivityPushResult, ComparesByCaseAndPayload) {
  using Result = LiveActivityPushResult;
  EXPECT_EQ(Result::failed(400, "-"), Result::failed(400, "-"));
  EXPECT_NE(Result::failed(400, "-"), Result::failed(500, "-"));
  // The same reason under another case is a different result.
  EXPECT_NE(Result::tokenGone("Unregistered"), Result::authFailed("Unregistered"));
  EXPECT_NE(Result::tokenGone("BadDeviceToken"), Result::tokenGone("Unregistered"));
  EXPECT_EQ(Result::unreachable("curl 7").text(), "curl 7");
  EXPECT_EQ(Result::failed(503, "-").status(), 503);
  EXPECT_EQ(Result::sent().kind(), Result::Case::sent);
}

}  // namespace
}  // namespace velmo
