// The bridge's away test as the system's presence feeds it: at the Mac only where the hub's
// relay would say so too.

#include "VelmoBridgeCore/Bridge/AlertBridge.h"
#include "VelmoBridgeCore/Bridge/BridgePresence.h"

#include "tests/VelmoCore/FakePresence.h"

#include <gtest/gtest.h>

namespace velmo {
namespace {

TEST(BridgePresence, TheUserIsAwayUnlessARecentInputAndAScreenInUseSayOtherwise) {
  const struct {
    std::optional<double> idle;
    bool screenUnavailable;
    bool away;
    const char* what;
  } cases[] = {
      {10, false, false, "typing at the screen"},
      {59.9, false, false, "just under the away threshold"},
      {60, false, true, "at the away threshold"},
      {10, true, true, "a locked or sleeping screen, whatever the last input"},
      {std::nullopt, false, true, "no display to tell: a headless machine"},
      {std::nullopt, true, true, "neither known"},
  };
  for (const auto& c : cases) {
    testing::FakePresence presence;
    presence.idle = c.idle;
    presence.unavailable = c.screenUnavailable;
    const std::optional<double> idle = BridgePresence::idleSeconds(presence);
    ASSERT_TRUE(idle.has_value()) << c.what;
    EXPECT_EQ(*idle >= AlertBridge::idleThreshold, c.away) << c.what;
    if (!c.away) {
      EXPECT_EQ(idle, c.idle) << c.what;
    }
  }
}

}  // namespace
}  // namespace velmo
