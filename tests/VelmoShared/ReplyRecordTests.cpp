/*
 * Checks how an answer becomes a named, sealed record and how such names are built and taken
 * apart. A name joins ans, a Mac id, a request id and a reply id with dots; the legacy form has no
 * Mac id and is recognised separately. Making a record puts the reply id in both the name and the
 * sealed payload, and the tests open the sealed bytes again to compare them. Bad input yields
 * nullopt when a record is made, while opening with the wrong key or Mac id throws.
 */
#include "VelmoShared/Cloud/ReplyRecord.h"
#include "VelmoShared/Cloud/ReplySchema.h"

#include "VelmoShared/Sealing/SealedReply.h"
#include "VelmoShared/Requests/VelmoRequest.h"

#include "../Support/TestSupport.h"
#include "SealingTestSupport.h"

#include <gtest/gtest.h>

namespace velmo {
namespace {

using namespace std::chrono_literals;
using Code = Sealed::SealedError::Code;
using test::bytes;
using test::failure;
using test::key;
using test::text;
using testing::repeat;

constexpr std::string_view mac = "0a1b2c3d";
constexpr std::string_view rid = "0123456789abcdef0123456789abcdef";

TEST(ReplySchema, ReplyIDs) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const auto id = ReplySchema::makeRID();
    EXPECT_TRUE(ReplySchema::isValidRID(id)) << id;
    EXPECT_EQ(id[12], '4') << id;  // a version-4 UUID
    // Without dashes the groups of 8, 4 and 4 digits put the UUID variant at index 16, where the
    // standard allows 8, 9, a or b.
    EXPECT_NE(std::string_view("89ab").find(id[16]), std::string_view::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);

  // Wrong in turn by upper case, by dashes, by one digit too few, by one too many, by a letter
  // outside hex and by being empty.
  for (const std::string& bad : std::vector<std::string>{
           "0123456789ABCDEF0123456789ABCDEF", "01234567-89ab-4def-8123-456789abcdef", std::string(rid.substr(1)),
           std::string(rid) + "0", "g123456789abcdef0123456789abcdef", ""}) {
    EXPECT_FALSE(ReplySchema::isValidRID(bad)) << bad;
  }
}

TEST(ReplySchema, RecordNames) {
  const auto name = ReplySchema::recordName(mac, "abcdef", rid);
  EXPECT_EQ(name, "ans.0a1b2c3d.abcdef." + std::string(rid));
  // Parsing gives back exactly the three parts that went in, so a reader can learn the Mac and
  // request from the name without opening the record.
  EXPECT_EQ(ReplySchema::parse(*name), (ReplySchema::Name{std::string(mac), "abcdef", std::string(rid)}));
  EXPECT_TRUE(name->starts_with(ReplySchema::prefix(mac)));
  EXPECT_FALSE(ReplySchema::isLegacy(*name));
  // The command words are request ids like any other.
  for (const char* slot : {"cnvstart", "msgsend", "msgpart", "cnvforget", "livetok"}) {
    EXPECT_TRUE(ReplySchema::recordName(mac, slot, rid)) << slot;
  }

  // All three parts are checked, and a bad one gives nullopt instead of a name that parse would
  // later refuse.
  EXPECT_EQ(ReplySchema::recordName("0A1B2C3D", "abcdef", rid), std::nullopt);
  EXPECT_EQ(ReplySchema::recordName(mac, "abc-ef", rid), std::nullopt);
  EXPECT_EQ(ReplySchema::recordName(mac, "abcdef", "01234567-89ab-4def-8123-456789abcdef"), std::nullopt);

  const std::string r(rid);
  // parse wants ans and exactly three more parts, each valid by itself. The legacy form is refused
  // here too, so callers that must handle it have to ask isLegacy.
  for (const std::string& bad : std::vector<std::string>{
           "ans.abcdef." + r,                  // legacy
           "ans.0a1b2c3d.abcdef." + r + ".x",  // four segments
           "ans..abcdef." + r,
           "ans.0a1b2c3d.." + r,
           "ans.0a1b2c3d.abcdef.",
           "ans.0a1b2c3d.Abcdef." + r,
           "req.0a1b2c3d.abcdef." + r,
           "",
       }) {
    EXPECT_EQ(ReplySchema::parse(bad), std::nullopt) << bad;
  }

  EXPECT_TRUE(ReplySchema::isLegacy("ans.abcdef." + r));
  // Even the legacy form needs a valid request id and a full reply id; starting with ans is not
  // enough.
  for (const std::string& bad :
       std::vector<std::string>{"ans.abcdef", "ans.abc-ef." + r, "ans.abcdef." + r + "0", "req.abcdef." + r}) {
    EXPECT_FALSE(ReplySchema::isLegacy(bad)) << bad;
  }

  // The prefix checks nothing: readers use it to pick one Mac's replies out of the zone.
  EXPECT_EQ(ReplySchema::prefix("Not A Mac"), "ans.Not A Mac.");
  // An empty id leaves two dots in a row, a beginning that parse does not accept.
  EXPECT_EQ(ReplySchema::prefix(""), "ans..");
}

TEST(ReplyRecord, AnswerReply) {
  const auto k = key(6);
  const VelmoAnswer answer{VelmoAnswer::Decision::allow, std::nullopt, VelmoAnswer::Channel::icloud, std::nullopt};
  // The 999 ms show that the time is cut down: the payload must hold 1700000000, where rounding
  // would give 1700000001.
  const Date now = Date{} + 1700000000s + 999ms;
  const auto record = ReplyRecord::make(mac, "abcdef", answer, k, now, rid);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->name(), "ans.0a1b2c3d.abcdef." + std::string(rid));
  EXPECT_EQ(record->keyID(), Sealed::keyID(k));
  ASSERT_TRUE(record->sealed());

  // The reply id stands in the name and in the payload; the time is the whole second below.
  const auto payload = SealedReply::open(*record->sealed(), mac, "abcdef", k);
  EXPECT_EQ(payload, (ReplyPayload{"abcdef", answer, 1700000000, std::string(rid)}));
  // Opens the bytes one level lower to pin the exact payload text. The additional data must be
  // rebuilt from the same key id, Mac id and request id, or opening fails.
  EXPECT_EQ(text(Sealed::open(*record->sealed(), k, SealedReply::aad(Sealed::keyID(k), mac, "abcdef"))),
            R"({"answer":{"decision":"allow","via":"icloud"},"id":"abcdef",)"
            R"("rid":"0123456789abcdef0123456789abcdef","ts":1700000000})");
  EXPECT_EQ(failure([&] { SealedReply::open(*record->sealed(), mac, "abcdef", key(7)); }), Code::undecryptable);
  // The Mac id does not appear in the payload; it is bound through the additional data. A reply
  // made for one Mac therefore won't open under another, even with the right key.
  EXPECT_EQ(failure([&] { SealedReply::open(*record->sealed(), "ffffffff", "abcdef", k); }), Code::undecryptable);

  // The key id is stored unsealed beside the sealed bytes, so a reader can pick the key before
  // opening anything.
  EXPECT_EQ(record->fields(), (AlertRecord::Fields{{"keyID", AlertFieldValue::string(Sealed::keyID(k))},
                                                   {"sealed", AlertFieldValue::bytes(*record->sealed())}}));

  // Before 1970 the time still rounds down.
  const auto early = ReplyRecord::make(mac, "abcdef", answer, k, Date{} - 1500ms, rid);
  ASSERT_TRUE(early);
  // -1.5 seconds must become -2; integer division, which cuts toward zero, would give -1.
  EXPECT_EQ(SealedReply::open(*early->sealed(), mac, "abcdef", k).ts, -2);
}

TEST(ReplyRecord, AnswerReplyRefusesBadInput) {
  const VelmoAnswer answer = VelmoAnswer::ack();
  const Date now = Date{} + 1700000000s;
  // Each row spoils one argument and keeps the others valid, so a refusal can be put down to that
  // argument. The keys are shorter and longer than the 32 bytes used elsewhere, and the Mac id is
  // one digit short.
  const struct {
    const char* name;
    std::string_view macID, requestID, rid;
    std::vector<std::uint8_t> key;
  } cases[] = {
      {"16-byte key", mac, "abcdef", rid, key(6, 16)},
      {"33-byte key", mac, "abcdef", rid, key(6, 33)},
      {"invalid request id", mac, "abc.ef", rid, key(6)},
      {"invalid reply id", mac, "abcdef", "0123456789ABCDEF0123456789ABCDEF", key(6)},
      {"invalid Mac id", "0a1b2c3", "abcdef", rid, key(6)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReplyRecord::make(c.macID, c.requestID, answer, c.key, now, c.rid), std::nullopt) << c.name;
  }
}

TEST(ReplyRecord, FieldsOnlyOfWhatIsPresent) {
  // An absent value leaves its field out altogether, so a record with neither has an empty field
  // map.
  EXPECT_EQ(ReplyRecord("n", std::nullopt, bytes("x")).fields(),
            (AlertRecord::Fields{{"sealed", AlertFieldValue::bytes(bytes("x"))}}));
  EXPECT_EQ(ReplyRecord("n", "k", std::nullopt).fields(),
            (AlertRecord::Fields{{"keyID", AlertFieldValue::string("k")}}));
  EXPECT_TRUE(ReplyRecord("n", std::nullopt, std::nullopt).fields().empty());
  EXPECT_EQ(ReplyRecord("n", std::nullopt, std::nullopt), ReplyRecord("n", std::nullopt, std::nullopt));
  // Empty sealed bytes are not the same as none: the optional holds a value, so the two records
  // differ.
  EXPECT_NE(ReplyRecord("n", std::nullopt, bytes("")), ReplyRecord("n", std::nullopt, std::nullopt));
}

}  // namespace
}  // namespace velmo
