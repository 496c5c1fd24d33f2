#include "VelmoShared/Crypto/Crypto.h"
#include "VelmoShared/Sealing/Sealed.h"

#include "SealingTestSupport.h"

#include <gtest/gtest.h>

namespace velmo {
namespace {

using test::fromHex;

// RFC 8439, section 2.8.2.
struct AEADVector {
  std::vector<std::uint8_t> key = fromHex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  std::vector<std::uint8_t> nonce = fromHex("070000004041424344454647");
  std::vector<std::uint8_t> aad = fromHex("50515253c0c1c2c3c4c5c6c7");
  std::vector<std::uint8_t> plaintext = test::bytes(
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would "
      "be it.");
  std::vector<std::uint8_t> ciphertext = fromHex(
      "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b"
      "1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc"
      "3ff4def08e4b7a9de576d26586cec64b6116");
  std::vector<std::uint8_t> tag = fromHex("1ae10b594f09e26a7e902ecbd0600691");

  std::vector<std::uint8_t> box() const {
    std::vector<std::uint8_t> out = nonce;
    out.insert(out.end(), ciphertext.begin(), ciphertext.end());
    out.insert(out.end(), tag.begin(), tag.end());
    return out;
  }
};

TEST(Crypto, ChaChaPolyMatchesTheRFCVectorBothWays) {
  const AEADVector v;
  EXPECT_EQ(Crypto::chachaSeal(v.key, v.nonce, v.plaintext, v.aad), v.box());
  EXPECT_EQ(Crypto::chachaOpen(v.key, v.box(), v.aad), v.plaintext);
  EXPECT_EQ(Sealed::open(v.box(), v.key, v.aad), v.plaintext);

  auto wrongTag = v.box();
  wrongTag.back() ^= 0x01;
  EXPECT_EQ(Crypto::chachaOpen(v.key, wrongTag, v.aad), std::nullopt);
  auto wrongAAD = v.aad;
  wrongAAD[0] ^= 0x80;
  EXPECT_EQ(Crypto::chachaOpen(v.key, v.box(), wrongAAD), std::nullopt);
}

TEST(Crypto, RandomNonceSealsOpenAndNeverRepeat) {
  const AEADVector v;
  const auto first = Crypto::chachaSeal(v.key, v.plaintext, v.aad);
  const auto second = Crypto::chachaSeal(v.key, v.plaintext, v.aad);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->size(), 12 + v.plaintext.size() + 16);
  EXPECT_NE(std::vector(first->begin(), first->begin() + 12), std::vector(second->begin(), second->begin() + 12));
  EXPECT_EQ(Crypto::chachaOpen(v.key, *first, v.aad), v.plaintext);
  EXPECT_EQ(Crypto::chachaOpen(v.key, *second, v.aad), v.plaintext);

  // Empty plaintext and empty associated data still authenticate.
  const auto empty = Crypto::chachaSeal(v.key, {}, {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 28u);
  EXPECT_EQ(Crypto::chachaOpen(v.key, *empty, {}), std::vector<std::uint8_t>{});
  EXPECT_EQ(Crypto::chachaOpen(v.key, *empty, v.aad), std::nullopt);
}

TEST(Crypto, SHA256KnownDigests) {
  EXPECT_EQ(Crypto::sha256(test::bytes("abc")),
            (std::array<std::uint8_t, 32>{0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                                          0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                                          0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad}));
  const auto empty = Crypto::sha256({});
  EXPECT_EQ(std::vector(empty.begin(), empty.end()),
            fromHex("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
}

}  // namespace
}  // namespace velmo
