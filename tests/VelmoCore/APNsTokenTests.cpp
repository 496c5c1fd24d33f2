#include "VelmoCore/LiveActivity/APNs.h"
#include "VelmoCore/LiveActivity/APNsTokenCache.h"

#include "tests/Support/APNsTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace velmo {
namespace {

using namespace std::chrono_literals;

const Date start = Date(1'700'000'000s);

TEST(APNsProviderToken, HeaderAndClaimsByteForByteAndAVerifyingRawSignature) {
  const auto key = testing::testSigningKey();
  for (const Date issuedAt : {Date(1000s), Date(1000s + 900ms), start}) {
    const std::string token = APNs::providerToken("ABCDEFGHIJ", "0123456789", issuedAt, key);
    const auto parts = testing::splitProviderToken(token);
    ASSERT_TRUE(parts) << token;
    const auto seconds = std::chrono::floor<std::chrono::seconds>(issuedAt.time_since_epoch()).count();
    EXPECT_EQ(parts->header, R"({"alg":"ES256","kid":"ABCDEFGHIJ"})");
    EXPECT_EQ(parts->claims, R"({"iss":"0123456789","iat":)" + std::to_string(seconds) + "}");
    EXPECT_EQ(parts->signature.size(), 64u);
    EXPECT_TRUE(testing::verifiesWithTestKey(parts->signingInput, parts->signature));
    EXPECT_EQ(token.find('='), std::string::npos);
  }
  // The first two parts repeat; the signature need not.
  const std::string a = APNs::providerToken("ABCDEFGHIJ", "0123456789", start, key);
  const std::string b = APNs::providerToken("ABCDEFGHIJ", "0123456789", start, key);
  EXPECT_EQ(a.substr(0, a.rfind('.')), b.substr(0, b.rfind('.')));
  EXPECT_EQ(a.substr(0, a.find('.')), "eyJhbGciOiJFUzI1NiIsImtpZCI6IkFCQ0RFRkdISUoifQ");
}

TEST(APNsProviderToken, TheDeviceTokenTag) {
  EXPECT_EQ(APNs::tokenTag("00112233445566778899aabbccddeeff"), "5947d7c3");
}

class APNsTokenCacheTest : public ::testing::Test {
 protected:
  APNsTokenCache cache;
  int made = 0;

  std::string token(Date now) {
    return cache.token(now, [this](Date issuedAt) {
      ++made;
      return "t" + std::to_string(std::chrono::floor<std::chrono::seconds>(issuedAt.time_since_epoch()).count());
    });
  }
};

TEST_F(APNsTokenCacheTest, ReusesATokenBelowItsLifetime) {
  EXPECT_TRUE(cache.expire(start));  // nothing cached: nothing changes
  EXPECT_FALSE(cache.issued());
  EXPECT_EQ(token(start), "t1700000000");
  EXPECT_EQ(cache.issued(), start);
  EXPECT_EQ(token(start + 2399s + 900ms), "t1700000000");
  EXPECT_EQ(made, 1);
  EXPECT_EQ(token(start + 2400s), "t1700002400");
  EXPECT_EQ(made, 2);
  // A token dated after now is replaced.
  EXPECT_EQ(token(start + 10s), "t1700000010");
  EXPECT_EQ(cache.issued(), start + 10s);
}

TEST_F(APNsTokenCacheTest, ExpiresOnlyATokenOldEnoughOrFromTheFuture) {
  token(start);
  EXPECT_FALSE(cache.expire(start + 1199s));
  EXPECT_EQ(cache.issued(), start);
  EXPECT_TRUE(cache.expire(start + 1200s));
  EXPECT_FALSE(cache.issued());

  token(start);
  EXPECT_TRUE(cache.expire(start - 1s));
  EXPECT_FALSE(cache.issued());
  token(start);
  EXPECT_EQ(made, 3);
}

TEST_F(APNsTokenCacheTest, AFailingMakerChangesNothing) {
  token(start);
  EXPECT_THROW(cache.token(start + 3000s, [](Date) -> std::string { throw Crypto::SigningError("no"); }),
               Crypto::SigningError);
  EXPECT_EQ(cache.issued(), start);
  EXPECT_EQ(token(start + 100s), "t1700000000");
}

}  // namespace
}  // namespace velmo
