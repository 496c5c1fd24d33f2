/*
 * Tests how a message to an agent session, with up to four images, becomes a list of sealed
 * records and is put together again. Each image is cut into parts of at most 600,000 bytes, and
 * the message record follows last with a manifest per image that names the parts, the size and the
 * digest. If any input is unfit, there are no records at all. Message and parts are sealed under
 * different slot words, so neither opens as the other. The last test sends such records and an
 * ordinary reply through one in-memory database and reads them back in batches.
 */
#include "VelmoShared/Cloud/SendPayload.h"

#include "VelmoShared/Cloud/AlertSchema.h"
#include "VelmoShared/Cloud/CloudKitAlertStore.h"
#include "VelmoShared/Conversations/ImageAttachment.h"
#include "VelmoShared/Cloud/ReplyRecord.h"
#include "VelmoShared/Cloud/ReplySchema.h"
#include "VelmoShared/Sealing/SealedReply.h"
#include "VelmoShared/Requests/VelmoRequest.h"

#include "Platform/Cloud/InMemoryCloudDatabase.h"

#include "SealingTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velmo {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using Code = Sealed::SealedError::Code;
using test::failure;
using test::key;

constexpr std::string_view mac = "0a1b2c3d";
// A rid is 32 lower-case hex digits; the tests below see upper case and 31 digits refused.
constexpr std::string_view rid = "0123456789abcdef0123456789abcdef";
// The extra 750 ms show that a payload's ts is cut to whole seconds: rounding would give
// 1700000001.
const Date now = Date{} + 1700000000s + 750ms;
constexpr std::int64_t nowSeconds = 1700000000;

// An image of the kind's leading bytes followed by counting bytes, so that chunks differ.
Sealed::Bytes image(ImageAttachment::Kind kind, std::size_t size) {
  Sealed::Bytes out(size);
  // i * 7 alone repeats every 256 bytes, and i / 251 shifts that pattern. Byte 600,000, the first
  // of a second part, is (4,200,000 + 2,390) mod 256 = 150, while the formula gives 0 for the
  // first byte of all. Parts joined in the wrong order therefore show.
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  const Sealed::Bytes head = kind == ImageAttachment::Kind::jpeg
                                 ? Sealed::Bytes{0xFF, 0xD8, 0xFF}
                                 : Sealed::Bytes{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  // The smaller of the two sizes keeps the copy inside a short image: png(7) gets the first seven
  // of the eight leading bytes.
  std::copy_n(head.begin(), std::min(head.size(), size), out.begin());
  return out;
}
const auto jpeg = [](std::size_t size) { return image(ImageAttachment::Kind::jpeg, size); };
const auto png = [](std::size_t size) { return image(ImageAttachment::Kind::png, size); };

TEST(ImageAttachment, KindsByLeadingBytes) {
  // Each kind is tried with exactly its leading bytes and with one byte fewer: three against two
  // for jpeg, eight against seven for png. Nothing beyond those bytes is required.
  const struct {
    Sealed::Bytes bytes;
    std::optional<ImageAttachment::Kind> kind;
  } cases[] = {
      {{0xFF, 0xD8, 0xFF}, ImageAttachment::Kind::jpeg},
      {{0xFF, 0xD8}, std::nullopt},
      {png(8), ImageAttachment::Kind::png},
      {png(7), std::nullopt},
      {test::bytes("GIF89a.."), std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ImageAttachment::kind(c.bytes), c.kind) << c.bytes.size();
  EXPECT_EQ(ImageAttachment::fileExtension(ImageAttachment::Kind::jpeg), "jpg");
  EXPECT_EQ(fromRawValue<ImageAttachment::Kind>("png"), ImageAttachment::Kind::png);
  // The raw value is matched with its case.
  EXPECT_FALSE(fromRawValue<ImageAttachment::Kind>("PNG"));
}

TEST(ImageAttachment, TheFirstImageThatFailsDecides) {
  // No value means no problem. Four images pass and five do not, and 1,572,864 bytes is the
  // largest size allowed for one image. The last two rows hold the same pair in both orders, and
  // the image that comes first sets the result.
  const struct {
    std::vector<Sealed::Bytes> images;
    std::optional<std::string_view> problem;
  } cases[] = {
      {{}, std::nullopt},
      {{jpeg(10), png(10), jpeg(1'572'864), png(9)}, std::nullopt},
      {{jpeg(10), jpeg(10), jpeg(10), jpeg(10), jpeg(10)}, "images_invalid"},
      {{jpeg(1'572'865)}, "too_large"},
      {{test::bytes("RIFF....WEBP"), jpeg(1'572'865)}, "images_invalid"},
      {{jpeg(1'572'865), test::bytes("RIFF....WEBP")}, "too_large"},
  };
  for (const auto& c : cases) EXPECT_EQ(ImageAttachment::problem(c.images), c.problem) << c.images.size();
}

TEST(SendRecords, ImagesTravelInChunksBeforeTheMessage) {
  // Two full parts of 600,000 bytes and one of a single byte make three, and with the message four
  // records.
  const auto photo = jpeg(1'200'001);
  const auto records = ReplyRecord::makeSendRecords(mac, "claude", "s-1", "look", std::vector<Sealed::Bytes>{photo}, key(7), now, rid);
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 4u);

  // The message stands at the end, so whoever reads the records in order already has the parts
  // when the manifest arrives.
  const auto send = SendPayload::open(*records->back().sealed(), mac, key(7));
  EXPECT_EQ(records->back().name(), "ans.0a1b2c3d.msgsend." + std::string(rid));
  EXPECT_EQ(send.kind, "send");
  EXPECT_EQ(send.ts, nowSeconds);
  ASSERT_TRUE(send.images);
  ASSERT_EQ(send.images->size(), 1u);
  const auto& manifest = send.images->front();
  EXPECT_EQ(manifest.bytes, 1'200'001);
  EXPECT_EQ(manifest.sha256, ImageManifest::digest(photo));
  EXPECT_TRUE(manifest.isWellFormed());

  Sealed::Bytes joined;
  std::vector<std::size_t> sizes;
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& record = (*records)[i];
    EXPECT_EQ(record.keyID(), Sealed::keyID(key(7)));
    EXPECT_EQ(record.name(), "ans.0a1b2c3d.msgpart." + manifest.parts[i]);
    const auto part = ImagePart::open(*record.sealed(), mac, key(7));
    EXPECT_EQ(part.kind, "part");
    EXPECT_EQ(part.rid, manifest.parts[i]);
    // The link runs both ways: the manifest lists the rid of each part, and each part names the
    // rid of its message.
    EXPECT_EQ(part.message, rid);
    EXPECT_EQ(part.ts, nowSeconds);
    sizes.push_back(part.data.size());
    joined.insert(joined.end(), part.data.begin(), part.data.end());
  }
  EXPECT_THAT(sizes, ElementsAre(600'000u, 600'000u, 1u));
  EXPECT_EQ(joined, photo);

  // Exactly 600,000 bytes fill one part and leave no empty second one, hence two records. The
  // empty text is accepted as well.
  const auto exact = ReplyRecord::makeSendRecords(mac, "codex", "s", "", std::vector<Sealed::Bytes>{png(600'000)}, key(7), now, rid);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->size(), 2u);
}

TEST(SendRecords, AllOrNothing) {
  // The same digits as rid, so only the case can be the reason for the refusal.
  const std::string upperRID = "0123456789ABCDEF0123456789ABCDEF";
  const struct {
    const char* why;
    std::string_view mac;
    std::vector<Sealed::Bytes> images;
    Sealed::Bytes key;
    std::string_view rid;
  } cases[] = {
      {"31-byte key", mac, {}, key(7, 31), rid},
      {"upper-case rid", mac, {}, key(7), upperRID},
      {"short rid", mac, {jpeg(10)}, key(7), rid.substr(1)},
      {"invalid Mac id", "0A1B2C3D", {jpeg(10)}, key(7), rid},
      {"five images", mac, {jpeg(10), jpeg(10), jpeg(10), jpeg(10), jpeg(10)}, key(7), rid},
      {"not an image", mac, {test::bytes("GIF89a")}, key(7), rid},
      {"too large", mac, {jpeg(1'572'865)}, key(7), rid},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(ReplyRecord::makeSendRecords(c.mac, "claude", "s", "hi", c.images, c.key, now, c.rid)) << c.why;
    // makeSend takes no images, so only the rows without them apply to it as well.
    if (c.images.empty()) {
      EXPECT_FALSE(ReplyRecord::makeSend(c.mac, "claude", "s", "hi", c.key, now, c.rid)) << c.why;
    }
  }

  const auto single = ReplyRecord::makeSend(mac, "claude", "s", "hi", key(7), now, rid);
  ASSERT_TRUE(single);
  EXPECT_EQ(SendPayload::open(*single->sealed(), mac, key(7)), SendPayload("claude", "s", "hi", nowSeconds, std::string(rid)));
}

TEST(SendPayload, JSONWithoutImagesLeavesTheKeyOut) {
  const SendPayload none("claude", "s-1", "hi", 5, std::string(rid), {});
  // An empty list of images is stored as no value, which keeps the key out of the JSON.
  EXPECT_FALSE(none.images);
  EXPECT_EQ(VelmoJSON::encode(none.toJSON()),
            R"({"agent":"claude","kind":"send","rid":")" + std::string(rid) + R"(","sessionID":"s-1","text":"hi","ts":5})");
  // These two bytes encode to +/8=, which shows the standard Base64 alphabet and its padding, and
  // a slash that is not escaped here.
  const ImagePart part(std::string(rid), "m", 5, {0xFB, 0xFF});
  EXPECT_EQ(VelmoJSON::encode(part.toJSON()),
            R"({"data":"+/8=","kind":"part","message":"m","rid":")" + std::string(rid) + R"(","ts":5})");
  EXPECT_EQ(ImagePart::fromJSON(part.toJSON()), part);

  const SendPayload with("claude", "s-1", "hi", 5, std::string(rid), {ImageManifest{{std::string(rid)}, 3, "ab"}});
  auto json = with.toJSON();
  EXPECT_EQ(SendPayload::fromJSON(json), with);
  json["extra"] = 1;  // unknown keys are ignored
  EXPECT_EQ(SendPayload::fromJSON(json), with);
  json.erase("ts");
  EXPECT_THROW(SendPayload::fromJSON(json), DecodeError);
}

TEST(SendPayload, OpensOnlyForItsSlotMacAndKind) {
  const SendPayload send("claude", "s", "hi", 5, std::string(rid));
  const ImagePart part{std::string(rid), std::string(rid), 5, {1, 2, 3}};
  // The slot word is part of what the box is bound to, so the wrong type already fails at
  // decryption, before any JSON is read.
  EXPECT_EQ(failure([&] { SendPayload::open(part.seal(mac, key(7)), mac, key(7)); }), Code::undecryptable);
  EXPECT_EQ(failure([&] { ImagePart::open(send.seal(mac, key(7)), mac, key(7)); }), Code::undecryptable);
  EXPECT_EQ(failure([&] { SendPayload::open(send.seal(mac, key(7)), "ffffffff", key(7)); }), Code::undecryptable);
  EXPECT_EQ(failure([&] { send.seal(mac, key(7, 16)); }), Code::invalidKey);

  // seal uses the slot of the type and not the kind field. This box therefore decrypts as a send,
  // and the kind check afterwards must refuse it.
  SendPayload other = send;
  other.kind = "part";
  EXPECT_EQ(failure([&] { SendPayload::open(other.seal(mac, key(7)), mac, key(7)); }), Code::malformed);
  // Built by hand: msgpart stands where a reply has its request id.
  const auto notJSON = Sealed::seal(test::bytes("nope"), key(7), SealedReply::aad(Sealed::keyID(key(7)), mac, "msgpart"));
  EXPECT_EQ(failure([&] { ImagePart::open(notJSON, mac, key(7)); }), Code::malformed);
}

TEST(ImageManifest, WellFormedOnlyWithTheRightPartsAndDigest) {
  const std::string a(rid);
  const std::string b = "fedcba9876543210fedcba9876543210";
  // Any digest of the right form will do, since isWellFormed has no image bytes to compare it
  // with.
  const std::string digest = ImageManifest::digest(test::bytes("x"));
  // The number of parts has to be the size divided by 600,000, rounded up: 600,001 needs two and
  // 1,572,864 needs three. Zero bytes, a size above the limit, a repeated rid, and upper-case or
  // missing hex digits are refused.
  const struct {
    ImageManifest manifest;
    bool wellFormed;
  } cases[] = {
      {{{a}, 1, digest}, true},
      {{{a, b}, 600'001, digest}, true},
      {{{a, b, "00000000000000000000000000000000"}, 1'572'864, digest}, true},
      {{{}, 0, digest}, false},
      {{{a, b, "00000000000000000000000000000000"}, 1'572'865, digest}, false},
      {{{a}, 600'001, digest}, false},
      {{{a, a}, 600'001, digest}, false},
      {{{"0123456789ABCDEF0123456789ABCDEF"}, 1, digest}, false},
      {{{a}, 1, "A" + digest.substr(1)}, false},
      {{{a}, 1, digest.substr(1)}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.manifest.isWellFormed(), c.wellFormed) << c.manifest.bytes;
}

// What the phone writes, the bridge reads back out of the zone and opens.
TEST(SendRecords, RoundTripThroughTheZone) {
  auto db = std::make_shared<InMemoryCloudDatabase>(2);
  db->saveZone(AlertSchema::zoneName);
  CloudKitAlertStore phone(db);
  // This name hides the constant mac of the file, so the Mac id is written out in this test.
  CloudKitAlertStore mac(db);

  // 700,000 bytes give parts of 600,000 and 100,000; with the message and the reply added below,
  // four records travel.
  const auto photo = png(700'000);
  auto records = *ReplyRecord::makeSendRecords("0a1b2c3d", "claude", "s-1", "see", std::vector<Sealed::Bytes>{photo}, key(7), now, rid);
  const VelmoAnswer answer{VelmoAnswer::Decision::allow, std::nullopt, std::nullopt, std::nullopt};
  records.push_back(*ReplyRecord::make("0a1b2c3d", "abc123", answer, key(7), now, ReplySchema::makeRID()));
  for (const auto& record : records) phone.saveReply(record);

  std::vector<ReplyRecord> read;
  std::optional<Sealed::Bytes> token;
  // The first call has no token and starts at the beginning. Each batch returns the token for the
  // next call, and without handing it on the loop would not advance.
  for (bool more = true; more;) {
    auto batch = mac.replyChanges(token);
    read.insert(read.end(), batch.replies.begin(), batch.replies.end());
    token = batch.token;
    more = batch.moreComing;
  }
  // The order counts too, because the parts are joined below in the order read. A mismatch ends
  // the test here.
  ASSERT_EQ(read, records);

  Sealed::Bytes joined;
  for (const auto& record : read) {
    const auto name = ReplySchema::parse(record.name());
    ASSERT_TRUE(name) << record.name();
    EXPECT_EQ(name->macID, "0a1b2c3d");
    // The request-id position of the name decides how a record is opened: one of the two slot
    // words, or else the id of a real request.
    if (name->requestID == ImagePart::requestSlot) {
      const auto part = ImagePart::open(*record.sealed(), name->macID, key(7));
      // The box is bound to the slot word and not to the rid, so this comparison is what ties the
      // content to the record name.
      EXPECT_EQ(part.rid, name->rid);
      joined.insert(joined.end(), part.data.begin(), part.data.end());
    } else if (name->requestID == SendPayload::requestSlot) {
      const auto send = SendPayload::open(*record.sealed(), name->macID, key(7));
      EXPECT_EQ(send.rid, name->rid);
      EXPECT_EQ(send.images->front().sha256, ImageManifest::digest(photo));
    } else {
      const auto reply = SealedReply::open(*record.sealed(), name->macID, name->requestID, key(7));
      EXPECT_EQ(reply.answer, answer);
      EXPECT_EQ(reply.rid, name->rid);
    }
  }
  EXPECT_EQ(joined, photo);
}

}  // namespace
}  // namespace velmo
