#pragma once
// The APNs test keys of tests/Support/data and a check of provider tokens that does not trust
// the code under test: the signature is verified with OpenSSL and the key's public half.

#include "VelmoCore/LiveActivity/APNs.h"
#include "VelmoShared/Coding/Base64.h"
#include "tests/Support/TestSupport.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmo::testing {

inline std::filesystem::path apnsKey(const std::string& name) { return supportData() / name; }
// The P-256 key whose public half is apns-p256-public.pem.
inline Crypto::P256SigningKey testSigningKey() { return APNs::loadKey(apnsKey("apns-p256.p8")); }

struct ProviderTokenParts {
  std::string header;  // decoded JSON text
  std::string claims;  // decoded JSON text
  std::vector<std::uint8_t> signature;
  std::string signingInput;
};

inline std::optional<ProviderTokenParts> splitProviderToken(const std::string& token) {
  const auto first = token.find('.');
  const auto second = token.find('.', first == std::string::npos ? first : first + 1);
  if (first == std::string::npos || second == std::string::npos || token.find('.', second + 1) != std::string::npos) {
    return std::nullopt;
  }
  const auto header = Base64::decodeURL(token.substr(0, first));
  const auto claims = Base64::decodeURL(token.substr(first + 1, second - first - 1));
  const auto signature = Base64::decodeURL(token.substr(second + 1));
  if (!header || !claims || !signature) return std::nullopt;
  return ProviderTokenParts{{header->begin(), header->end()}, {claims->begin(), claims->end()}, *signature,
                            token.substr(0, second)};
}

// Whether the 64 raw bytes r‖s sign the input under the test key.
inline bool verifiesWithTestKey(const std::string& input, const std::vector<std::uint8_t>& raw) {
  if (raw.size() != 64) return false;
  const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(apnsKey("apns-p256-public.pem").c_str(), "r"),
                                                      &BIO_free);
  const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free);
  if (!key) return false;
  const std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(ECDSA_SIG_new(), &ECDSA_SIG_free);
  ECDSA_SIG_set0(sig.get(), BN_bin2bn(raw.data(), 32, nullptr), BN_bin2bn(raw.data() + 32, 32, nullptr));
  unsigned char* der = nullptr;
  const int derLength = i2d_ECDSA_SIG(sig.get(), &der);
  const std::unique_ptr<unsigned char, void (*)(unsigned char*)> derOwner(der, [](unsigned char* p) { OPENSSL_free(p); });
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  return derLength > 0 && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), der, static_cast<std::size_t>(derLength),
                          reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
}

}  // namespace velmo::testing
