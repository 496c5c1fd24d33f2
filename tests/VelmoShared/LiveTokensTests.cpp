#include "VelmoShared/LiveActivity/LiveTokens.h"

#include "VelmoShared/Coding/VelmoJSON.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velmo {
namespace {

LiveTokens decode(const char* text) { return LiveTokens::fromJSON(VelmoJSON::parse(text)); }

TEST(LiveTokens, JSONWritesOnlyPresentKeysAndAlwaysTheStamp) {
  EXPECT_EQ(VelmoJSON::encode(LiveTokens{}.toJSON()), R"({"updatedAt":0})");
  const LiveTokens full{"00aa00aa00aa00aa", "A-1", "bbbbbbbbbbbbbbbb", 1700000000123, 2, true};
  const auto text = VelmoJSON::encode(full.toJSON());
  EXPECT_EQ(text, R"({"activity":"00aa00aa00aa00aa","activityID":"A-1","details":true,"macs":2,)"
                  R"("start":"bbbbbbbbbbbbbbbb","updatedAt":1700000000123})");
  EXPECT_EQ(decode(text.c_str()), full);
  EXPECT_EQ(decode(R"({"updatedAt":5,"details":null,"activity":null,"macs":null,"other":1})"), LiveTokens{.updatedAt = 5});
}

TEST(LiveTokens, DecodingIsStrict) {
  for (const char* text : {R"({})", R"({"updatedAt":null})", R"({"updatedAt":"5"})", R"({"updatedAt":1.5})",
                           R"({"updatedAt":1,"macs":"2"})", R"({"updatedAt":1,"details":1})",
                           R"({"updatedAt":1,"activity":5})", R"({"updatedAt":1,"activityID":[]})",
                           R"({"updatedAt":1,"start":{}})", R"([])"}) {
    EXPECT_THROW(decode(text), DecodeError) << text;
  }
}

TEST(LiveTokens, WellFormedness) {
  const std::string token16(16, 'a');
  const struct {
    const char* name;
    LiveTokens tokens;
    bool wellFormed;
  } cases[] = {
      {"no tokens", {}, true},
      {"16 digits", {.activity = token16}, true},
      {"1024 digits", {.start = std::string(1024, '0')}, true},
      {"15 digits", {.activity = std::string(15, 'a')}, false},
      {"1025 digits", {.start = std::string(1025, 'a')}, false},
      {"odd count", {.start = std::string(17, 'a')}, false},
      {"upper case", {.activity = "00AA00aa00aa00aa"}, false},
      {"not hex", {.start = "00gg00aa00aa00aa"}, false},
      {"activity id with token", {.activity = token16, .activityID = "Abc-09"}, true},
      {"activity id without token", {.activityID = "abc", .start = token16}, false},
      {"activity id of 64", {.activity = token16, .activityID = std::string(64, 'x')}, true},
      {"activity id of 65", {.activity = token16, .activityID = std::string(65, 'x')}, false},
      {"activity id empty", {.activity = token16, .activityID = ""}, false},
      {"activity id underscore", {.activity = token16, .activityID = "a_b"}, false},
      {"activity id non-ASCII", {.activity = token16, .activityID = "caf\xc3\xa9"}, false},
      {"macs 0", {.macs = 0}, false},
      {"macs 1", {.macs = 1}, true},
      {"macs 64", {.macs = 64}, true},
      {"macs 65", {.macs = 65}, false},
      {"stamp -1", {.updatedAt = -1}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.tokens.isWellFormed(), c.wellFormed) << c.name;
}

}  // namespace
}  // namespace velmo
