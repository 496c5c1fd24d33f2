/*
 * Checks how remaining seconds turn into clock text and a phase, at the values where either one
 * changes.
 */
#include "VelmoShared/LiveActivity/Countdown.h"

#include <gtest/gtest.h>

namespace velmo {
namespace {

TEST(Countdown, ClockTextAndPhaseAtTheBoundaries) {
  using Phase = Countdown::Phase;
  // Fractions round up before the text is split, so 59.01 reads 1:00 and 3599.5 already needs the
  // hour field. Hours do not wrap into days: 90000 is 25:00:00. Zero and below are expired, and 30
  // still counts as urgent.
  const struct {
    double remaining;
    const char* clock;
    Phase phase;
  } cases[] = {
      {-5, "0:00", Phase::expired},      {0, "0:00", Phase::expired},        {0.2, "0:01", Phase::urgent},
      {30, "0:30", Phase::urgent},       {30.5, "0:31", Phase::normal},      {40, "0:40", Phase::normal},
      {59, "0:59", Phase::normal},       {59.01, "1:00", Phase::normal},     {60, "1:00", Phase::normal},
      {300, "5:00", Phase::normal},      {605, "10:05", Phase::normal},      {3599, "59:59", Phase::normal},
      {3599.5, "1:00:00", Phase::normal}, {3600, "1:00:00", Phase::normal},  {3661, "1:01:01", Phase::normal},
      {7200, "2:00:00", Phase::normal},  {86399, "23:59:59", Phase::normal}, {90000, "25:00:00", Phase::normal},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Countdown::clock(c.remaining), c.clock) << c.remaining;
    EXPECT_EQ(Countdown::phase(c.remaining), c.phase) << c.remaining;
  }
}

}  // namespace
}  // namespace velmo
