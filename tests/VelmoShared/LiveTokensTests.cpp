#include "VelmoShared/LiveActivity/LiveTokens.h"

#include "VelmoShared/Cloud/ReplyRecord.h"
#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/LiveActivity/LiveTokensPayload.h"
#include "VelmoShared/Sealing/SealedPlaintext.h"
#include "VelmoShared/Sealing/SealedReply.h"
#include "SealingTestSupport.h"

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

TEST(LiveTokens, StampsHexAndEmptiness) {
  using namespace std::chrono_literals;
  EXPECT_EQ(LiveTokens::stamp(Date(1999900us)), 1999);
  EXPECT_EQ(LiveTokens::stamp(Date(-500us)), -1);
  EXPECT_EQ(LiveTokens::stamp(Date(0us)), 0);
  EXPECT_EQ(LiveTokens::hex(std::vector<std::uint8_t>{0x00, 0xab, 0x0f, 0xff}), "00ab0fff");
  EXPECT_EQ(LiveTokens::hex({}), "");
  EXPECT_TRUE((LiveTokens{.activityID = "a", .updatedAt = 1, .macs = 2, .details = true}).isEmpty());
  EXPECT_FALSE((LiveTokens{.start = std::string(16, 'a')}).isEmpty());
  EXPECT_FALSE((LiveTokens{.activity = std::string(16, 'a')}).isEmpty());
}

TEST(LiveTokens, UploadNeedsItsKeyIDAndTokens) {
  const LiveTokensUpload upload{"e9522a4a26b0a001", LiveTokens{.start = std::string(16, 'b'), .updatedAt = 5}};
  EXPECT_EQ(VelmoJSON::encode(upload.toJSON()),
            R"({"keyID":"e9522a4a26b0a001","tokens":{"start":"bbbbbbbbbbbbbbbb","updatedAt":5}})");
  EXPECT_EQ(LiveTokensUpload::fromJSON(upload.toJSON()), upload);
  for (const char* text : {R"({"keyID":"k"})", R"({"tokens":{"updatedAt":1}})", R"({"keyID":1,"tokens":{"updatedAt":1}})",
                           R"({"keyID":"k","tokens":{}})", R"([])"}) {
    EXPECT_THROW(LiveTokensUpload::fromJSON(VelmoJSON::parse(text)), DecodeError) << text;
  }
}

constexpr std::string_view mac = "0a1b2c3d";
constexpr std::string_view rid = "0123456789abcdef0123456789abcdef";

TEST(LiveTokensPayload, SealsForOneMacAndKey) {
  using Code = Sealed::SealedError::Code;
  const LiveTokensPayload payload(LiveTokens{.activity = std::string(64, 'c'), .updatedAt = 1700000000123}, 1700000000,
                                  std::string(rid));
  EXPECT_EQ(VelmoJSON::encode(payload.toJSON()),
            R"({"kind":"livetok","rid":"0123456789abcdef0123456789abcdef","tokens":{"activity":")" +
                std::string(64, 'c') + R"(","updatedAt":1700000000123},"ts":1700000000})");
  const auto box = payload.seal(mac, test::key(7));
  EXPECT_EQ(LiveTokensPayload::open(box, mac, test::key(7)), payload);
  EXPECT_EQ(test::failure([&] { LiveTokensPayload::open(box, "ffffffff", test::key(7)); }), Code::undecryptable);
  EXPECT_EQ(test::failure([&] { LiveTokensPayload::open(box, mac, test::key(8)); }), Code::undecryptable);
  EXPECT_EQ(test::failure([&] { payload.seal(mac, test::key(7, 31)); }), Code::invalidKey);

  LiveTokensPayload other = payload;
  other.kind = "send";
  const auto otherBox = SealedPlaintext::sealAsReply(other.toJSON(), LiveTokensPayload::requestSlot, mac, test::key(7));
  EXPECT_EQ(test::failure([&] { LiveTokensPayload::open(otherBox, mac, test::key(7)); }), Code::malformed);
  const auto notJSON = Sealed::seal(test::bytes("{"), test::key(7), SealedReply::aad(Sealed::keyID(test::key(7)), mac, "livetok"));
  EXPECT_EQ(test::failure([&] { LiveTokensPayload::open(notJSON, mac, test::key(7)); }), Code::malformed);
}

TEST(LiveTokensPayload, ReplyRecordCarriesWellFormedTokensOnly) {
  using namespace std::chrono_literals;
  const LiveTokens tokens{.start = std::string(16, 'd'), .updatedAt = 1700000000999};
  const Date now = Date(1700000001900ms);
  const auto record = ReplyRecord::makeLiveTokens(mac, tokens, test::key(3), now, rid);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->name(), "ans.0a1b2c3d.livetok." + std::string(rid));
  EXPECT_EQ(record->keyID(), Sealed::keyID(test::key(3)));
  const auto opened = LiveTokensPayload::open(*record->sealed(), mac, test::key(3));
  EXPECT_EQ(opened.ts, 1700000001);
  EXPECT_EQ(opened.rid, rid);
  EXPECT_EQ(opened.tokens, tokens);

  EXPECT_FALSE(ReplyRecord::makeLiveTokens(mac, tokens, test::key(3, 31), now, rid));
  EXPECT_FALSE(ReplyRecord::makeLiveTokens(mac, tokens, test::key(3), now, "0123456789ABCDEF0123456789ABCDEF"));
  EXPECT_FALSE(ReplyRecord::makeLiveTokens("0a1b2c3", tokens, test::key(3), now, rid));
  EXPECT_FALSE(ReplyRecord::makeLiveTokens(mac, LiveTokens{.macs = 0}, test::key(3), now, rid));
}

}  // namespace
}  // namespace velmo
