/*
 * Checks how a pending request becomes a cloud record: its name, its few readable fields, and
 * sealed bytes that the chosen keys can open. Requests from one helper go through
 * AlertRecord::make, and the result is compared with what AlertSchema, AlertRecordFields and
 * SealedAlert give for the same request. Opening needs a key, the Mac id and the request id, and
 * all three must match the sealing. Both ids have a strict lowercase form; a value outside it
 * yields no name and no record.
 */
#include "../Support/TestSupport.h"
#include "SealingTestSupport.h"
#include "VelmoShared/Cloud/AlertRecord.h"
#include "VelmoShared/Cloud/AlertSchema.h"
#include "VelmoShared/Requests/VelmoRequest.h"
#include "VelmoShared/Sealing/SealedAlert.h"
#include "VelmoShared/Text/Text.h"
#include "tests/Support/SampleRequest.h"

#include <gtest/gtest.h>

namespace velmo {
namespace {

using testing::sampleRequest;

using namespace std::chrono_literals;
using Kind = VelmoRequest::Kind;
using State = VelmoRequest::State;
using Code = Sealed::SealedError::Code;
using test::failure;
using test::key;
using test::sealingKey;
using test::text;
using testing::repeat;

constexpr std::string_view mac = "0a1b2c3d";
const std::string validMac(mac);

// State and target stay as sampleRequest sets them, so a test that needs another value assigns it
// afterwards. The fixed creation time lets the date field be compared exactly.
VelmoRequest request(Kind kind = Kind::permission, std::string id = "abcdef") {
  return sampleRequest({.id = std::move(id),
                        .kind = kind,
                        .detail = "rm -rf ./build",
                        .options = {"allow", "deny"},
                        .createdAt = Date{} + 1700000000s});
}

TEST(AlertSchema, ContainerIsOfThePlatformsFormWhenTheBuildNamesOne) {
  if (const auto container = AlertSchema::containerIdentifier()) {
    EXPECT_TRUE(container->starts_with("iCloud.")) << *container;
  }
}

TEST(AlertSchema, RequestIDsAndRecordNames) {
  // An id is 1 to 32 lowercase letters or digits: z9 repeated 16 times is exactly 32 and passes,
  // 33 letters do not. A dot must be refused because it separates the segments of a record name.
  // The NUL case gives its length of 4 explicitly, since a plain literal would end at ab and count
  // as valid.
  const struct {
    std::string id;
    bool valid;
  } ids[] = {
      {"abcdef", true},      {"a", true},       {repeat("z9", 16), true}, {repeat("a", 33), false}, {"", false},
      {"Abcdef", false},     {"abc-ef", false}, {"abc_ef", false},        {"abc.ef", false},        {"abc ef", false},
      {"caf\u00e9", false},  {std::string("ab\0c", 4), false},
  };
  for (const auto& c : ids) {
    EXPECT_EQ(AlertSchema::isValidRequestID(c.id), c.valid) << c.id;
    EXPECT_EQ(AlertSchema::recordName(mac, c.id).has_value(), c.valid) << c.id;
  }
  EXPECT_EQ(AlertSchema::recordName(mac, "abcdef"), "req.0a1b2c3d.abcdef");
  for (const char* badMac : {"0a1b2c3", "0a1b2c3d4", "0A1b2c3d", "0a1b2c3g", ""}) {
    EXPECT_EQ(AlertSchema::recordName(badMac, "abcdef"), std::nullopt) << badMac;
  }
}

TEST(AlertSchema, ParsesOnlyCurrentRequestNames) {
  // The inverse of recordName: the middle segment comes back as the Mac id, the last as the
  // request id. Other prefixes yield nothing, even before a well-formed Mac id.
  EXPECT_EQ(AlertSchema::parse("req.0a1b2c3d.abcdef"), (AlertSchema::RequestName{validMac, "abcdef"}));
  for (const std::string name : {
           "req.0a1b2c3d.",               // empty second segment
           "req.0a1b2c3d.abcdef.x",       // three segments
           "req..abcdef", "req.0a1b2c3d", "req.abcdef", "req.0A1B2C3D.abcdef", "req.0a1b2c3d.ABCDEF",
           "REQ.0a1b2c3d.abcdef", "0a1b2c3d.abcdef", "",
           "cap.0a1b2c3d.abcdef", "msg.0a1b2c3d.0123456789abcdef01234567",
           "mst.0a1b2c3d.0123456789abcdef01234567", "cnv.0a1b2c3d.0123456789abcdef01234567",
       }) {
    EXPECT_EQ(AlertSchema::parse(name), std::nullopt) << name;
  }

  // The form without a Mac segment. A current name gives nothing here, just as this form gives
  // nothing in parse above, so the two are not mistaken for each other.
  EXPECT_EQ(AlertSchema::legacyRequestID("req.abcdef"), "abcdef");
  for (const char* name : {"req.0a1b2c3d.abcdef", "req.", "req.Abcdef", "ans.abcdef", "abcdef"}) {
    EXPECT_EQ(AlertSchema::legacyRequestID(name), std::nullopt) << name;
  }
}

TEST(AlertRecord, PublishableRequests) {
  const struct {
    const char* name;
    Kind kind;
    State state;
    std::string id;
    bool publishable;
  } cases[] = {
      {"pending permission", Kind::permission, State::pending, "abcdef", true},
      {"pending question", Kind::question, State::pending, "abcdef", true},
      {"pending test", Kind::test, State::pending, "abcdef", true},
      {"notice", Kind::notice, State::pending, "abcdef", false},
      {"answered", Kind::permission, State::answered, "abcdef", false},
      {"expired", Kind::permission, State::expired, "abcdef", false},
      {"closed", Kind::question, State::closed, "abcdef", false},
      {"id with a capital", Kind::permission, State::pending, "abcDef", false},
      {"empty id", Kind::permission, State::pending, "", false},
  };
  for (const auto& c : cases) {
    auto r = request(c.kind, c.id);
    r.state = c.state;
    // make refuses a test request when no key matches its target, so the target is set to the one
    // key passed in. Otherwise the pending test case would be refused for its target, not judged
    // by its state and id.
    r.target = sealingKey(1).keyID();
    EXPECT_EQ(AlertRecord::isPublishable(r), c.publishable) << c.name;
    // The builder refuses the same requests.
    EXPECT_EQ(AlertRecord::make(r, std::vector{sealingKey(1)}, mac).has_value(), c.publishable) << c.name;
  }
}

TEST(AlertRecord, ReadableFields) {
  auto permission = request();
  permission.title = repeat("t", 100);
  const std::string familyEmoji = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // one character, 18 bytes
  // Shortening counts characters as a reader sees them, not bytes or code points: 70 emoji are cut
  // to 64, still 64 * 18 = 1152 bytes, and none is split.
  permission.agent = repeat(familyEmoji, 70);
  const auto fields = AlertRecordFields::fields(permission);
  ASSERT_TRUE(fields);
  // The label is the permission's title cut to 64. Comparing the whole map also shows that nothing
  // else is readable, including the detail with its command.
  EXPECT_EQ(*fields, (AlertRecord::Fields{
                         {"agent", AlertFieldValue::string(repeat(familyEmoji, 64))},
                         {"kind", AlertFieldValue::string("permission")},
                         {"label", AlertFieldValue::string(repeat("t", 64))},
                         {"createdAt", AlertFieldValue::date(Date{} + 1700000000s)},
                     }));

  // A question or test carries an empty label, present all the same.
  for (const Kind kind : {Kind::question, Kind::test}) {
    const auto other = AlertRecordFields::fields(request(kind));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->at("label"), AlertFieldValue::string(""));
    EXPECT_EQ(other->at("kind"), AlertFieldValue::string(std::string(rawValue(kind))));
  }
  EXPECT_EQ(AlertRecordFields::fields(request(Kind::notice)), std::nullopt);
}

TEST(AlertRecord, RecordOfAPermissionRequest) {
  auto r = request();
  r.agent = repeat("a", 80);
  const auto keys = std::vector{sealingKey(1), sealingKey(2), sealingKey(3)};
  const auto record = AlertRecord::make(r, keys, mac);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->name(), "req.0a1b2c3d.abcdef");
  EXPECT_EQ(record->keyIDs(), (std::set<std::string>{keys[0].keyID(), keys[1].keyID(), keys[2].keyID()}));
  auto clear = record->fields();
  ASSERT_TRUE(clear.contains("sealed"));
  // Copied out before the erase below, which destroys the field it is read from.
  const auto sealed = *clear.at("sealed").asBytes();
  clear.erase("sealed");
  EXPECT_EQ(clear, *AlertRecordFields::fields(r));
  EXPECT_EQ(clear.at("agent"), AlertFieldValue::string(repeat("a", 64)));

  // Every chosen phone opens the full request; a key it was not made for, or another Mac or
  // request, does not.
  for (const auto& k : keys) {
    const auto opened = SealedAlert::open(sealed, mac, r.id, k.key());
    EXPECT_EQ(opened, r.forCloud()) << k;
    EXPECT_EQ(opened.agent, repeat("a", 80));
  }
  // Key 4 is not among the three. The next two lines change the Mac id, then one letter of the
  // request id: sealed bytes moved to another record do not open, and the error code is the same
  // in each case.
  EXPECT_EQ(failure([&] { SealedAlert::open(sealed, mac, r.id, key(4)); }), Code::undecryptable);
  EXPECT_EQ(failure([&] { SealedAlert::open(sealed, "ffffffff", r.id, key(1)); }), Code::undecryptable);
  EXPECT_EQ(failure([&] { SealedAlert::open(sealed, mac, "abcdeg", key(1)); }), Code::undecryptable);

  // Built again, it differs only in the sealed bytes (a fresh nonce per box).
  const auto again = AlertRecord::make(r, keys, mac);
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *record);
  auto againFields = again->fields();
  EXPECT_NE(againFields.at("sealed"), record->fields().at("sealed"));
  againFields.erase("sealed");
  EXPECT_EQ(againFields, clear);
  EXPECT_EQ(again->keyIDs(), record->keyIDs());

  // No phone paired yet: still a record, sealed for nobody.
  const auto unpaired = AlertRecord::make(r, {}, mac);
  ASSERT_TRUE(unpaired);
  EXPECT_TRUE(unpaired->keyIDs().empty());
  // An empty list of boxes, which is why keyIDs has nothing to report.
  EXPECT_EQ(text(*unpaired->fields().at("sealed").asBytes()), "[]");

  EXPECT_EQ(AlertRecord::make(r, keys, "0A1B2C3D"), std::nullopt);
  EXPECT_EQ(AlertRecord::make(request(Kind::permission, repeat("a", 33)), keys, mac), std::nullopt);
}

TEST(AlertRecord, TestRequestsGoToTheirTargetOnly) {
  // Key 1 appears twice, at positions 0 and 2. sealingKeys keeps both, in order, whereas keyIDs is
  // a set and reports the id once.
  const auto keys = std::vector{sealingKey(1), sealingKey(2), sealingKey(1), sealingKey(3)};
  auto test = request(Kind::test);
  test.target = keys[0].keyID();

  const auto chosen = AlertRecord::sealingKeys(test, keys);
  EXPECT_EQ(chosen, (std::vector{keys[0], keys[2]}));
  const auto record = AlertRecord::make(test, keys, mac);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->keyIDs(), std::set<std::string>{keys[0].keyID()});
  const auto sealed = *record->fields().at("sealed").asBytes();
  // The ids of the keys can be read from the sealed bytes without holding any of those keys.
  EXPECT_EQ(SealedAlert::keyIDs(sealed), std::set<std::string>{keys[0].keyID()});
  EXPECT_EQ(SealedAlert::open(sealed, mac, test.id, keys[0].key()), test.forCloud());
  EXPECT_EQ(failure([&] { SealedAlert::open(sealed, mac, test.id, keys[1].key()); }), Code::undecryptable);

  // A test with no target, or with a target that no key has, selects no keys and so gets no
  // record. A permission request with an empty key list differs: it still yields a record, sealed
  // for nobody.
  auto untargeted = test;
  untargeted.target.reset();
  auto unknownTarget = test;
  unknownTarget.target = sealingKey(9).keyID();
  for (const auto& r : {untargeted, unknownTarget}) {
    EXPECT_TRUE(AlertRecord::sealingKeys(r, keys).empty());
    EXPECT_EQ(AlertRecord::make(r, keys, mac), std::nullopt);
  }

  // Other kinds go to every key, in the given order, whatever their target.
  auto question = request(Kind::question);
  question.target = keys[0].keyID();
  EXPECT_EQ(AlertRecord::sealingKeys(question, keys), keys);
}

// Values of different cases differ even when both are empty, like an empty string and empty bytes.
// An accessor for another case returns null instead of converting, so the pointer must be checked
// unless the case is known.
TEST(AlertFieldValue, EqualOnlyInTheSameCase) {
  EXPECT_EQ(AlertFieldValue::string("a"), AlertFieldValue::string("a"));
  EXPECT_NE(AlertFieldValue::string("a"), AlertFieldValue::string("b"));
  EXPECT_NE(AlertFieldValue::string(""), AlertFieldValue::bytes({}));
  EXPECT_NE(AlertFieldValue::date(Date{}), AlertFieldValue::date(Date{} + 1s));
  EXPECT_EQ(AlertFieldValue::bytes({1, 2}), AlertFieldValue::bytes({1, 2}));
  EXPECT_EQ(AlertFieldValue::string("a").asDate(), nullptr);
  EXPECT_EQ(AlertFieldValue::bytes({}).asString(), nullptr);
}

}  // namespace
}  // namespace velmo
