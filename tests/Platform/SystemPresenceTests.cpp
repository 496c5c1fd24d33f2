/*
 * Checks the rule that decides whether the screen is out of reach, first over made-up readings and
 * then over the real readings of a process that can reach neither a display nor a system bus. The
 * rule is static and takes its readings as arguments, so the first test needs no desktop. The
 * second changes the environment before it builds each SystemPresence, whose readings must then
 * come back as unknown.
 */
#include "Platform/Presence/SystemPresence.h"

#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velmo {
namespace {

using testing::ScopedEnvironment;

TEST(SystemPresence, ScreenRuleOverTheReadings) {
  using Session = SystemPresence::Session;
  struct Case {
    const char* name;
    Session session;
    std::optional<bool> asleep;
    bool unavailable;
  };
  // In these rows an unknown reading does not count against the screen: it takes locked true,
  // active false or asleep true.
  const Case cases[] = {
      {"nothing known", {}, std::nullopt, false},
      {"locked", {true, true}, false, true},
      {"locked, activity unknown", {true, std::nullopt}, std::nullopt, true},
      {"another session in the foreground", {false, false}, false, true},
      {"unlocked and in front", {false, true}, false, false},
      {"display asleep", {false, true}, true, true},
      {"display asleep, no session known", {}, true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SystemPresence::screenUnavailable(c.session, c.asleep), c.unavailable) << c.name;
  }
}

// The hub must run on a machine without a display or a system bus: every reading then falls back.
TEST(SystemPresence, WithoutDisplayOrBusEverythingIsUnknown) {
  ScopedEnvironment bus({{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/velmo-test-bus"}});
  // The cast gives the list one element type, which a bare nullptr beside string literals would
  // not.
  for (const char* display : {static_cast<const char*>(nullptr), "", ":97"}) {
    ScopedEnvironment variable({{"DISPLAY", display}});
    const SystemPresence presence;
    EXPECT_EQ(presence.idleSeconds(), std::nullopt) << (display ? display : "unset");
    EXPECT_EQ(SystemPresence::displayAsleep(), std::nullopt);
    EXPECT_FALSE(presence.screenUnavailable());
  }
  const SystemPresence::Session session = SystemPresence::session();
  EXPECT_EQ(session.locked, std::nullopt);
  EXPECT_EQ(session.active, std::nullopt);
}

}  // namespace
}  // namespace velmo
