/*
 * Checks the text sent back for a denial, the reading of an event's name from hook JSON, and which
 * hook replies are passed on.
 */
#include "VelmoCore/Adapters/HookPayload.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velmo {
namespace {

// The last field, once trimmed, wins over the second; when both are blank the stock message is
// used.
TEST(Adapters, DenialMessage) {
  struct Case {
    VelmoAnswer answer;
    const char* message;
  } cases[] = {
      {{VelmoAnswer::Decision::deny, {}, {}, {}}, "Denied from phone"},
      {{VelmoAnswer::Decision::deny, "", {}, "  \n "}, "Denied from phone"},
      {{VelmoAnswer::Decision::deny, "too risky", {}, {}}, "too risky"},
      {{VelmoAnswer::Decision::deny, "too risky", {}, "  use the staging db \n"},
       "The user denied this from their phone: use the staging db"},
  };
  for (const auto& c : cases) EXPECT_EQ(Adapters::denialMessage(c.answer), c.message);
}

TEST(Adapters, EventObjectAndForwardableOutput) {
  EXPECT_EQ(Adapters::eventObject(R"({"hook_event_name":"Stop","x":1})")->second, "Stop");
  for (const char* bad : {R"({"hook_event_name":""})", R"({"hook_event_name":3})", "[]", "{", ""}) {
    EXPECT_FALSE(Adapters::eventObject(bad)) << bad;
  }
  // Line ends and indentation go, so the three spellings give one compact line; an empty object
  // counts as nothing to forward.
  for (const char* reply : {R"({"a":1})", "{\"a\":1}\n", "{\n  \"a\": 1\n}\r\n"}) {
    EXPECT_EQ(Adapters::forwardableHookOutput(reply), R"({"a":1})") << reply;
  }
  for (const char* none : {"{}", "[1]", "x", ""}) EXPECT_FALSE(Adapters::forwardableHookOutput(none)) << none;
}

}  // namespace
}  // namespace velmo
