// The time of day in a locale's short style, in the process's time zone.

#include "VelmoShared/Text/ShortTime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace velmo::testing {
namespace {

TEST(ShortTime, HoursAndMinutesInTheLocalesOwnStyle) {
  // Each case runs in a process of its own, before ICU has read the zone.
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  const auto at1405 = std::chrono::system_clock::time_point(std::chrono::seconds(1'735'740'300 + 59));
  EXPECT_EQ(ShortTime::text(at1405, "en-GB"), "14:05");
  EXPECT_EQ(ShortTime::text(at1405, "en-US"), "2:05\u202FPM");
  EXPECT_EQ(ShortTime::text(at1405, "de"), "14:05");
}

}  // namespace
}  // namespace velmo::testing
