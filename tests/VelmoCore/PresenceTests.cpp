/*
 * Covers the decision whether the user is at the Mac, from the pure rule up to the gate that feeds
 * it. PresenceDecision works on plain values, while RelayGate first asks a presence source and a
 * PhoneActivity for them. The two phone records differ: PhoneActivity keeps one latest date,
 * PhonePresence one date per key. All times derive from one fixed moment, so no result depends on
 * the clock.
 */
#include "VelmoCore/Relay/PhoneActivity.h"
#include "VelmoCore/Relay/PhonePresence.h"
#include "VelmoCore/Relay/PresenceDecision.h"
#include "VelmoCore/Relay/RelayGate.h"
#include "VelmoShared/Settings/RelaySettings.h"
#include "VelmoShared/Coding/VelmoJSON.h"
#include "tests/VelmoCore/FakePresence.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velmo {
namespace {

using namespace std::chrono_literals;
using When = RelaySettings::When;

const Date now = *VelmoJSON::parseDate("2025-06-01T12:00:00Z");

using testing::FakePresence;

struct DecisionCase {
  const char* name;
  When when;
  int awayAfter;
  std::optional<double> idle;
  bool locked;
  std::optional<std::chrono::milliseconds> phoneAgo;  // negative: in the future
  bool atMac;
};

// The last input lies idle seconds before now, and a phone message at or after it means the user
// is away. With a message 30 s old, 60 s idle gives false, and so does exactly 30, but 10 gives
// true because the Mac was used later. Unknown or NaN idle time also counts as away.
TEST(PresenceDecision, UserIsAtMacOnlyWhenEveryStepLetsItThrough) {
  const DecisionCase cases[] = {
      {"relaying always", When::always, 120, 0.0, false, std::nullopt, false},
      {"idle just now", When::away, 120, 0.5, false, std::nullopt, true},
      {"idle unknown", When::away, 120, std::nullopt, false, std::nullopt, false},
      {"screen locked", When::away, 120, 1.0, true, std::nullopt, false},
      {"just under the threshold", When::away, 120, 119.999, false, std::nullopt, true},
      {"at the threshold", When::away, 120, 120.0, false, std::nullopt, false},
      {"threshold from the settings", When::away, 30, 45.0, false, std::nullopt, false},
      {"idle of nothing that is a number", When::away, 120, std::nan(""), false, std::nullopt, false},
      {"phone used after the last input", When::away, 120, 60.0, false, 30s, false},
      {"phone used exactly at the last input", When::away, 120, 30.0, false, 30s, false},
      {"input after the phone message", When::away, 120, 10.0, false, 30s, true},
      {"phone message in the future", When::away, 120, 1.0, false, -5s, false},
      {"phone message just inside the window", When::away, 900, 700.0, false, 599s, false},
      {"phone message at the window's end", When::away, 900, 700.0, false, 600s, true},
  };
  for (const auto& c : cases) {
    const RelaySettings settings(c.when, c.awayAfter);
    std::optional<Date> phone;
    // Subtracting a negative age moves the date forward: -5s becomes now + 5 s. The last two rows
    // use a threshold of 900 so that 700 s idle passes it and only the 600 s phone window decides.
    if (c.phoneAgo) phone = now - *c.phoneAgo;
    EXPECT_EQ(PresenceDecision::userIsAtMac(settings, c.idle, c.locked, phone, now), c.atMac) << c.name;
  }
}

TEST(RelayGatePresence, AsksTheSourceOnlyWhenRelayingWaitsForAbsence) {
  FakePresence presence;
  presence.idle = 1.0;
  EXPECT_FALSE(RelayGate::userIsAtMac(RelaySettings(When::always, 120), presence, nullptr, now));
  // The sum is zero only if neither question was asked: with When::always the answer is known
  // beforehand.
  EXPECT_EQ(presence.idleAsked + presence.screenAsked, 0);

  EXPECT_TRUE(RelayGate::userIsAtMac(RelaySettings(When::away, 120), presence, nullptr, now));
  EXPECT_EQ(presence.idleAsked, 1);
  EXPECT_EQ(presence.screenAsked, 1);

  // A source that can't answer counts as absence, the same outcome as an unknown idle time.
  presence.unavailable = true;
  EXPECT_FALSE(RelayGate::userIsAtMac(RelaySettings(When::away, 120), presence, nullptr, now));
  presence.unavailable = false;

  // The phone rule applies only with a phone activity that holds a date.
  PhoneActivity phone;
  EXPECT_TRUE(RelayGate::userIsAtMac(RelaySettings(When::away, 120), presence, &phone, now));
  // The fake's last input is 1 s old, so a message from 500 ms ago is the newer of the two and
  // turns the answer around.
  phone.noteMessage(now - 500ms);
  EXPECT_FALSE(RelayGate::userIsAtMac(RelaySettings(When::away, 120), presence, &phone, now));
}

TEST(PhoneActivity, KeepsTheLatestMessageDate) {
  PhoneActivity activity;
  EXPECT_EQ(activity.lastMessageAt(), std::nullopt);
  activity.noteMessage(now);
  // An older date arriving late must not move the record back.
  activity.noteMessage(now - 1min);
  EXPECT_EQ(activity.lastMessageAt(), now);
  activity.noteMessage(now + 1s);
  EXPECT_EQ(activity.lastMessageAt(), now + 1s);
}

// Unlike PhoneActivity, a later call wins even with an earlier date, and it leaves the other keys
// as they are.
TEST(PhonePresence, RemembersTheLastSightingPerKeyAsGiven) {
  PhonePresence presence;
  EXPECT_TRUE(presence.all().empty());
  presence.saw("00112233aabbccdd", now);
  presence.saw("ffeeddccbbaa9988", now);
  presence.saw("00112233aabbccdd", now - 1h);  // replaced, not compared
  EXPECT_EQ(presence.all(), (PhonePresence::Map{{"00112233aabbccdd", now - 1h}, {"ffeeddccbbaa9988", now}}));
}

}  // namespace
}  // namespace velmo
