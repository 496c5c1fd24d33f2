/*
 * Tests the authenticated encryption beneath alerts, replies and LAN messages. A box opens only
 * with the key and the purpose string it was sealed with. The request and response functions build
 * that purpose from the id of the key, and a response adds the rid, so it opens neither as a
 * request nor under another rid. Errors follow a fixed order: key length first, then decryption,
 * then the decoding of the plaintext.
 */
#include "VelmoShared/Sealing/Sealed.h"

#include "VelmoShared/Remote/RemoteRequest.h"
#include "VelmoShared/Sealing/SealingKey.h"

#include "SealingTestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

namespace velmo {
namespace {

using Code = Sealed::SealedError::Code;
using test::bytes;
using test::failure;
using test::key;
using test::text;

TEST(Sealed, PurposeStringsAreByteExact) {
  EXPECT_EQ(text(Sealed::requestAAD("K")), "velmo-v1|req|K");
  EXPECT_EQ(text(Sealed::responseAAD("K", "rid")), "velmo-v1|res|K|rid");
  // Inserted verbatim: no escaping of separators, no length prefixes.
  EXPECT_EQ(text(Sealed::responseAAD("0123456789abcdef", "a|b")), "velmo-v1|res|0123456789abcdef|a|b");
  EXPECT_EQ(text(Sealed::requestAAD("")), "velmo-v1|req|");
}

TEST(Sealed, KeyIDIsTheHexOfTheFirstEightBytesOfSHA256) {
  // A fixed value pins the digest and the length of 16 hex digits; the two comparisons after it
  // would pass with many other digests.
  EXPECT_EQ(Sealed::keyID(key(0)), "66687aadf862bd77");
  EXPECT_EQ(Sealed::keyID(key(1)), Sealed::keyID(key(1)));
  EXPECT_NE(Sealed::keyID(key(1)), Sealed::keyID(key(2)));
}

TEST(Sealed, BoxOpensOnlyWithItsKeyAndPurpose) {
  const auto k = key(7);
  const auto aad = Sealed::requestAAD(Sealed::keyID(k));
  const auto first = Sealed::seal(bytes("hello"), k, aad);
  const auto second = Sealed::seal(bytes("hello"), k, aad);
  // 12 bytes of nonce, 5 of ciphertext for "hello" and 16 of tag make 33.
  EXPECT_EQ(first.size(), 12 + 5 + 16u);
  // Each seal draws a new nonce, so equal input gives different boxes. Tests can therefore compare
  // opened text but not sealed bytes.
  EXPECT_NE(first, second);
  EXPECT_EQ(text(Sealed::open(first, k, aad)), "hello");
  EXPECT_EQ(text(Sealed::open(second, k, aad)), "hello");
  // An empty plaintext is valid and gives the smallest box, 12 + 16 = 28 bytes, which is why the
  // table below starts with 27.
  EXPECT_TRUE(Sealed::open(Sealed::seal({}, k, aad), k, aad).empty());

  // Changes one bit in a copy of the first box. Index 0 lies in the nonce, 12 is the first
  // ciphertext byte and the last index, 32, belongs to the tag.
  auto flipped = [&](std::size_t at) {
    auto box = first;
    box[at] ^= 0x01;
    return box;
  };
  const struct {
    const char* name;
    std::vector<std::uint8_t> box, key, aad;
  } cases[] = {
      {"27 bytes", std::vector(first.begin(), first.begin() + 27), k, aad},
      {"empty box", {}, k, aad},
      {"last byte flipped", flipped(first.size() - 1), k, aad},
      {"nonce flipped", flipped(0), k, aad},
      {"ciphertext flipped", flipped(12), k, aad},
      {"other key", first, key(8), aad},
      {"other key id", first, k, Sealed::requestAAD(Sealed::keyID(key(8)))},
      {"response purpose", first, k, Sealed::responseAAD(Sealed::keyID(k), "r")},
  };
  for (const auto& c : cases) {
    // All cases give the same code, so a caller cannot tell a wrong key from a damaged box or a
    // wrong purpose.
    EXPECT_EQ(failure([&] { Sealed::open(c.box, c.key, c.aad); }), Code::undecryptable) << c.name;
  }
}

TEST(Sealed, KeyLengthIsCheckedBeforeTheBox) {
  for (const std::size_t size : {0, 31, 33}) {
    const auto bad = key(1, size);
    EXPECT_EQ(failure([&] { Sealed::seal(bytes("x"), bad, {}); }), Code::invalidKey) << size;
    // An empty box would be undecryptable by itself, so invalidKey here proves that the length of
    // the key is looked at first.
    EXPECT_EQ(failure([&] { Sealed::open({}, bad, {}); }), Code::invalidKey) << size;
    EXPECT_EQ(failure([&] { Sealed::sealResponse(bytes("x"), bad, "r"); }), Code::invalidKey) << size;
    EXPECT_EQ(failure([&] { Sealed::openRequest(bytes("short"), bad); }), Code::invalidKey) << size;
  }
}

TEST(Sealed, LANRequestAndResponseUseThePurposeOfTheKeysOwnID) {
  const auto k = key(3);
  RemoteArgs args;
  args.cursor = 12;
  const RemoteRequest request(RemoteOp::poll, 1700000000, "rid-1", args);
  const auto box = Sealed::sealRequest(request, k);
  EXPECT_EQ(Sealed::openRequest(box, k), request);
  // Only the cursor was set, and args holds nothing else. Opening with a purpose built by hand
  // shows that sealRequest took the id from the key itself.
  EXPECT_EQ(text(Sealed::open(box, k, Sealed::requestAAD(Sealed::keyID(k)))),
            R"({"args":{"cursor":12},"op":"poll","rid":"rid-1","ts":1700000000})");
  EXPECT_EQ(failure([&] { Sealed::openRequest(box, key(4)); }), Code::undecryptable);

  // Right key, purpose of another key id.
  const auto foreign = Sealed::seal(bytes(R"({"op":"hello","ts":1,"rid":"r"})"), k, Sealed::requestAAD(Sealed::keyID(key(4))));
  // The plaintext is a complete request and the key is right, so nothing but the purpose can be
  // the reason for the failure.
  EXPECT_EQ(failure([&] { Sealed::openRequest(foreign, k); }), Code::undecryptable);

  const auto response = Sealed::sealResponse(bytes(R"({"ok":true})"), k, "a");
  EXPECT_EQ(text(Sealed::openResponse(response, k, "a")), R"({"ok":true})");
  EXPECT_EQ(failure([&] { Sealed::openResponse(response, k, "b"); }), Code::undecryptable);
  // Same key and same key id, but the purpose says res where openRequest expects req.
  EXPECT_EQ(failure([&] { Sealed::openRequest(response, k); }), Code::undecryptable);
}

TEST(Sealed, RequestPlaintextThatIsNotAnEnvelopeIsMalformed) {
  const auto k = key(5);
  const auto aad = Sealed::requestAAD(Sealed::keyID(k));
  // Each text is sealed correctly, so the error arises after decryption. The last one holds the
  // byte 0xFF, which cannot occur in UTF-8.
  for (const char* plaintext : {"", "not json", "[]", R"({"op":"hello","ts":"1","rid":"r"})",
                                R"({"op":"hello","ts":1})", "{\"op\":\"\xff\",\"ts\":1,\"rid\":\"r\"}"}) {
    const auto box = Sealed::seal(bytes(plaintext), k, aad);
    EXPECT_EQ(failure([&] { Sealed::openRequest(box, k); }), Code::malformed) << plaintext;
  }
}

TEST(SealingKey, OnlyThirtyTwoBytesAndTheKeyNeverShows) {
  // A wrong length gives an empty optional here, whereas the functions of Sealed throw invalidKey.
  EXPECT_FALSE(SealingKey::make(key(9, 31)));
  EXPECT_FALSE(SealingKey::make(key(9, 33)));
  EXPECT_FALSE(SealingKey::make({}));
  const auto k = SealingKey::make(key(0x41));
  ASSERT_TRUE(k);
  EXPECT_EQ(k->keyID(), Sealed::keyID(key(0x41)));
  EXPECT_EQ(std::vector(k->key().begin(), k->key().end()), key(0x41));
  EXPECT_EQ(k->description(), "SealingKey(keyID: " + k->keyID() + ")");
  std::ostringstream printed;
  printed << *k;
  EXPECT_EQ(printed.str(), k->description());
  // 0x41 is the letter A, so key bytes printed as they are would appear as a run of AAAA.
  EXPECT_EQ(printed.str().find("AAAA"), std::string::npos);
  EXPECT_EQ(*k, *SealingKey::make(key(0x41)));
  EXPECT_NE(*k, *SealingKey::make(key(0x42)));
}

}  // namespace
}  // namespace velmo
