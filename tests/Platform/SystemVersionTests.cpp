/*
 * Pins how a kernel release text becomes three numbers, then checks that the running system's
 * version is the same reading of what uname reports.
 */
#include "Platform/System/SystemVersion.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <string>

namespace velmo {
namespace {

TEST(SystemVersion, ReadsTheLeadingNumbersOfAKernelRelease) {
  // An empty or wordy part ends the reading, so 6..1 is 6.0.0, whereas a number too large counts
  // as 0 and the reading goes on. A fourth number is ignored.
  struct Case {
    const char* release;
    OperatingSystemVersion version;
  } cases[] = {
      {"6.1.0-18-amd64", {6, 1, 0}},
      {"5.15.153.1-microsoft-standard-WSL2", {5, 15, 153}},
      {"6.8", {6, 8, 0}},
      {"4.19.0+", {4, 19, 0}},
      {"6.10.0-rc3", {6, 10, 0}},
      {"6", {6, 0, 0}},
      {"6..1", {6, 0, 0}},
      {"99999999999999999999.2.3", {0, 2, 3}},
      {"generic", {0, 0, 0}},
      {"", {0, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(SystemVersion::fromRelease(c.release), c.version) << c.release;
}

TEST(SystemVersion, TheRunningKernelIsItsRelease) {
  struct utsname names {};
  ASSERT_EQ(::uname(&names), 0);
  const OperatingSystemVersion running = SystemVersion::current();
  EXPECT_EQ(running, SystemVersion::fromRelease(names.release));
  // Unreadable text gives zeros, so the comparison above would also hold if both sides had failed.
  EXPECT_GT(running.majorVersion, 0) << names.release;
}

}  // namespace
}  // namespace velmo
