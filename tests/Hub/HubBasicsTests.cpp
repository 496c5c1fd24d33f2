// The hub's small pure functions: the wait parameter, JSON replies and the command line.

#include "hub/CommandLine.h"
#include "hub/HookRoute.h"
#include "hub/JSONResponse.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velmo {
namespace {

using namespace std::chrono_literals;

TEST(HookWait, IsADecimalIntegerHeldToOneThroughSixHundredElseOneHundredTwenty) {
  // There are two steps. Text that is not one optional sign followed by digits alone, or whose
  // value does not fit a signed 64-bit integer, gives 120 s; any other value is held to 1 through
  // 600. So 9223372036854775807 still fits and becomes 600 s, while one more does not fit and
  // becomes 120 s.
  const struct {
    // No value stands for a query without the parameter, an empty one for "wait=" with nothing
    // after it; both end at the default.
    std::optional<std::string_view> wait;
    std::chrono::seconds expected;
  } cases[] = {
      {std::nullopt, 120s},
      {"", 120s},
      {"abc", 120s},
      {"0", 1s},
      {"-5", 1s},
      {"-0", 1s},
      {"+30", 30s},
      {"1", 1s},
      {"600", 600s},
      {"601", 600s},
      {"100000", 600s},
      {"9223372036854775807", 600s},
      {"-9223372036854775808", 1s},
      {"9223372036854775808", 120s},
      {"-9223372036854775809", 120s},
      {"99999999999999999999999", 120s},
      {"+", 120s},
      {"+-5", 120s},
      {"--5", 120s},
      {" 5", 120s},
      {"5 ", 120s},
      {"0x10", 120s},
      {"1e3", 120s},
      {"3.5", 120s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HookRoute::waitSeconds(c.wait), c.expected) << (c.wait ? *c.wait : "(absent)");
  }
}

TEST(HubJSON, RepliesCarryTheirTypeAndErrorsTheirCode) {
  const auto empty = json("", 200);
  EXPECT_EQ(empty.body, "");
  EXPECT_EQ(empty.headers.value("Content-Type"), "application/json");

  const auto refused = unauthorized();
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body, R"({"error":"unauthorized"})");

  // The keys are given as path, a but written as a, path, since nlohmann's default object sorts
  // them. The slashes in the text stay unescaped.
  struct Record {
    std::string text;
    nlohmann::json toJSON() const { return {{"path", text}, {"a", 1}}; }
  };
  const auto encodedRecord = encoded(Record{"/x/y"}, 201);
  EXPECT_EQ(encodedRecord.status, 201);
  EXPECT_EQ(encodedRecord.body, R"({"a":1,"path":"/x/y"})");

  struct Broken {
    nlohmann::json toJSON() const { throw std::runtime_error("cannot"); }
  };
  // An exception from toJSON does not reach the caller: it becomes a complete JSON reply, and the
  // status asked for, 200, gives way to 500.
  const auto failed = encoded(Broken{}, 200);
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, R"({"error":"encoding_failed"})");
  EXPECT_EQ(failed.headers.value("Content-Type"), "application/json");
}

TEST(HubCommandLine, OptionsStartFromTheEnvironmentAndTheCommandLineOverrides) {
  std::vector<std::filesystem::path> redirects;
  // Only notes the files, so the test can check the paths and their order without any output being
  // redirected.
  const auto redirect = [&](const std::filesystem::path& file) { redirects.push_back(file); };
  const EnvironmentMap environment{{"VELMO_PORT", "5000"}, {"VELMO_LAN", "1"}, {"VELMO_HOME", "/h"}};

  const CommandLine fromEnvironment = CommandLine::parse({}, environment, redirect);
  EXPECT_EQ(fromEnvironment.options.port, 5000);
  EXPECT_TRUE(fromEnvironment.options.lan);
  EXPECT_FALSE(fromEnvironment.options.sandbox);

  // The last --port wins, and a plus sign is accepted. Each --log calls redirect in its turn, a
  // relative path being taken from VELMO_HOME: a.log becomes /h/a.log and /var/b.log stays.
  // VELMO_LAN turns the option on with "1" but not with "true".
  const CommandLine line = CommandLine::parse({"--port", "6000", "--sandbox", "--log", "a.log", "--port", "+7000",
                                               "--log", "/var/b.log"},
                                              {{"VELMO_LAN", "true"}, {"VELMO_HOME", "/h"}}, redirect);
  EXPECT_EQ(line.action, CommandLine::Action::serve);
  EXPECT_EQ(line.options.port, 7000);
  EXPECT_FALSE(line.options.lan);
  EXPECT_TRUE(line.options.sandbox);
  EXPECT_EQ(redirects, (std::vector<std::filesystem::path>{"/h/a.log", "/var/b.log"}));

  // --version and --help end the reading where they stand, so the --port after them, which lacks
  // its value, raises no error.
  EXPECT_EQ(CommandLine::parse({"--lan", "--version", "--port"}, {}, redirect).action,
            CommandLine::Action::printVersion);
  EXPECT_EQ(CommandLine::parse({"--lan", "--help", "--port"}, {}, redirect).action, CommandLine::Action::printHelp);
  // Unlike the wait parameter, a bad port has no default to fall back on: it stops the start.
  EXPECT_THROW(CommandLine::parse({"--port", "-1"}, {}, redirect), StartupError);
  EXPECT_THROW(CommandLine::parse({"--port", " 80"}, {}, redirect), StartupError);
}

TEST(HubCommandLine, AFailingLogStopsTheReadingBeforeTheNextArgument) {
  int redirects = 0;
  const auto failingRedirect = [&](const std::filesystem::path&) {
    ++redirects;
    throw StartupError("cannot open the log");
  };
  EXPECT_THROW(CommandLine::parse({"--log", "x", "--bogus"}, {{"VELMO_HOME", "/h"}}, failingRedirect), StartupError);
  // The exception alone would not show the order, as --bogus could be refused too. The count does:
  // had all arguments been checked before the log was opened, redirect would not have been called.
  EXPECT_EQ(redirects, 1);
}

}  // namespace
}  // namespace velmo
