/*
 * Checks how settings are derived from a map of environment variables handed in by the caller, so
 * the process environment stays untouched. Unusable ports and an empty home or bind address fall
 * back to defaults. File paths build on the home folder, so they move with VELMO_HOME.
 */
#include "VelmoShared/Home/VelmoEnvironment.h"

#include <gtest/gtest.h>

namespace velmo {
namespace {

// A port is digits with an optional plus, from 1 to 65535. Spaces are not trimmed, and a number
// too large to hold falls back instead of wrapping.
TEST(VelmoEnvironment, PortsParseStrictlyAndFallBack) {
  struct Case {
    const char* value;
    int port;
  } cases[] = {
      {"+8080", 8080}, {"8080", 8080}, {" 8080", 4750}, {"8080 ", 4750}, {"0", 4750},
      {"65536", 4750}, {"-5", 4750},   {"abc", 4750},   {"65535", 65535}, {"1", 1},
      {"", 4750},      {"+", 4750},    {"+-1", 4750},   {"99999999999999999999", 4750},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VelmoEnvironment::port({{"VELMO_PORT", c.value}}), c.port) << c.value;
    // The table lists results for the main port; a fallback is one higher here. A row with 4750 as
    // its valid value would break this mapping.
    EXPECT_EQ(VelmoEnvironment::lanPort({{"VELMO_LAN_PORT", c.value}}), c.port == 4750 ? 4751 : c.port) << c.value;
  }
  EXPECT_EQ(VelmoEnvironment::port({}), 4750);
  EXPECT_EQ(VelmoEnvironment::lanPort({}), 4751);
}

TEST(VelmoEnvironment, HomeAndFiles) {
  EXPECT_EQ(VelmoEnvironment::home({{"VELMO_HOME", "/tmp/h"}}), "/tmp/h");
  EXPECT_EQ(VelmoEnvironment::home({{"VELMO_HOME", ""}, {"HOME", "/home/u"}}), "/home/u/.velmo");
  // The tilde is not expanded: the value is a relative path, resolved against the current folder.
  EXPECT_EQ(VelmoEnvironment::home({{"VELMO_HOME", "~/x"}}), std::filesystem::current_path() / "~/x");
  const EnvironmentMap env{{"VELMO_HOME", "/tmp/h"}};
  EXPECT_EQ(VelmoEnvironment::tokenURL(env), "/tmp/h/token");
  EXPECT_EQ(VelmoEnvironment::pairingsURL(env), "/tmp/h/pairings.json");
  EXPECT_EQ(VelmoEnvironment::logURL("hub.log", env), "/tmp/h/hub.log");
  EXPECT_EQ(VelmoEnvironment::logURL("/var/log/x", env), "/var/log/x");
}

TEST(VelmoEnvironment, LANSettings) {
  EXPECT_TRUE(VelmoEnvironment::lanEnabled({{"VELMO_LAN", "1"}}));
  for (const char* v : {"true", "yes", " 1", "1 ", "", "0"}) EXPECT_FALSE(VelmoEnvironment::lanEnabled({{"VELMO_LAN", v}})) << v;
  EXPECT_EQ(VelmoEnvironment::lanBindAddress({}), "0.0.0.0");
  EXPECT_EQ(VelmoEnvironment::lanBindAddress({{"VELMO_LAN_BIND", ""}}), "0.0.0.0");
  // Only an absent or empty value gives the default; anything else passes through unchanged.
  EXPECT_EQ(VelmoEnvironment::lanBindAddress({{"VELMO_LAN_BIND", " not checked "}}), " not checked ");
  EXPECT_EQ(VelmoEnvironment::lanBindAddress({{"VELMO_LAN_BIND", "127.0.0.1"}}), "127.0.0.1");
}

}  // namespace
}  // namespace velmo
