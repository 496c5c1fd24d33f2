/*
 * Checks encryption, hashing and signing against published test vectors, and then that altered
 * input is refused. Sealing is tested with a given nonce, where the output can be compared byte
 * for byte, and with one chosen by the call, where only size, difference and reopening can be.
 * Opening and verifying report failure through their return value, an empty optional or false.
 */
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

  // The layout that sealing returns and opening expects: 12 bytes of nonce, the ciphertext, as
  // long as the plaintext (114 here), and a 16-byte tag, 142 in all. The associated data is not in
  // it, so whoever opens the box must supply the same bytes again.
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
  // Takes the box before the key, the reverse of chachaOpen, and reads the same layout.
  EXPECT_EQ(Sealed::open(v.box(), v.key, v.aad), v.plaintext);

  auto wrongTag = v.box();
  // The last byte belongs to the tag, so one flipped bit there must yield nothing, not the
  // plaintext.
  wrongTag.back() ^= 0x01;
  EXPECT_EQ(Crypto::chachaOpen(v.key, wrongTag, v.aad), std::nullopt);
  auto wrongAAD = v.aad;
  // The tag covers the associated data too, so the untouched box fails to open when these bytes
  // differ.
  wrongAAD[0] ^= 0x80;
  EXPECT_EQ(Crypto::chachaOpen(v.key, v.box(), wrongAAD), std::nullopt);
}

TEST(Crypto, RandomNonceSealsOpenAndNeverRepeat) {
  const AEADVector v;
  const auto first = Crypto::chachaSeal(v.key, v.plaintext, v.aad);
  const auto second = Crypto::chachaSeal(v.key, v.plaintext, v.aad);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->size(), 12 + v.plaintext.size() + 16);
  // Same key, same plaintext: only the first 12 bytes can show that a new nonce was drawn. Reusing
  // one under the same key would break ChaCha20-Poly1305.
  EXPECT_NE(std::vector(first->begin(), first->begin() + 12), std::vector(second->begin(), second->begin() + 12));
  EXPECT_EQ(Crypto::chachaOpen(v.key, *first, v.aad), v.plaintext);
  EXPECT_EQ(Crypto::chachaOpen(v.key, *second, v.aad), v.plaintext);

  // Empty plaintext and empty associated data still authenticate.
  const auto empty = Crypto::chachaSeal(v.key, {}, {});
  ASSERT_TRUE(empty);
  // Just the nonce and the tag: 12 + 0 + 16.
  EXPECT_EQ(empty->size(), 28u);
  // An empty vector means it opened and held nothing, which callers must tell apart from the empty
  // optional of a failure.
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

TEST(Crypto, SHA256InPiecesEqualsTheWholeAndStartsAgainAfterItsDigest) {
  const auto whole = test::bytes("The quick brown fox jumps over the lazy dog");
  Crypto::SHA256 hash;
  // The 43 bytes go in as six pieces of 7 and a last one of 1; the minimum keeps that last subspan
  // inside the text.
  for (std::size_t at = 0; at < whole.size(); at += 7) {
    hash.update(std::span(whole).subspan(at, std::min<std::size_t>(7, whole.size() - at)));
  }
  // An empty piece must leave the digest unchanged.
  hash.update({});
  EXPECT_EQ(hash.finish(), Crypto::sha256(whole));
  // The first finish() also resets the state, so a second one without input gives the digest of
  // nothing.
  EXPECT_EQ(hash.finish(), Crypto::sha256({}));
}

// RFC 8032, section 7.1, tests 1 and 2.
TEST(Crypto, Ed25519MatchesTheRFCVectorsAndRefusesWhatDoesNotVerify) {
  struct Vector {
    const char *seed, *publicKey, *message, *signature;
  } vectors[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
  };
  for (const auto& v : vectors) {
    const auto key = Crypto::Ed25519SigningKey::fromRaw(fromHex(v.seed));
    ASSERT_TRUE(key);
    const auto publicKey = key->publicKey();
    EXPECT_EQ(std::vector(publicKey.begin(), publicKey.end()), fromHex(v.publicKey));
    const auto message = fromHex(v.message);
    const auto signature = key->sign(message);
    // Ed25519 signatures are deterministic, so the exact bytes can be expected.
    EXPECT_EQ(std::vector(signature.begin(), signature.end()), fromHex(v.signature));
    EXPECT_TRUE(Crypto::ed25519Verify(publicKey, message, signature));

    auto otherMessage = message;
    // Appending works for the first vector as well, whose message is empty and has no byte to
    // flip.
    otherMessage.push_back(0);
    EXPECT_FALSE(Crypto::ed25519Verify(publicKey, otherMessage, signature));
    auto otherSignature = signature;
    otherSignature[10] ^= 0x01;
    EXPECT_FALSE(Crypto::ed25519Verify(publicKey, message, otherSignature));
    // A key or signature one byte short is answered with false.
    EXPECT_FALSE(Crypto::ed25519Verify(std::span(publicKey).first(31), message, signature));
    EXPECT_FALSE(Crypto::ed25519Verify(publicKey, message, std::span(signature).first(63)));
  }
  // A raw key must be exactly 32 bytes; one less and one more are both refused.
  EXPECT_FALSE(Crypto::Ed25519SigningKey::fromRaw(std::vector<std::uint8_t>(31)));
  EXPECT_FALSE(Crypto::Ed25519SigningKey::fromRaw(std::vector<std::uint8_t>(33)));
}

}  // namespace
}  // namespace velmo
