#pragma once
// The Apple Push Notification service as the live activity speaks to it: the signing key, the
// provider token that proves the pushes are ours, and the names of a push's headers.

#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/Crypto/Crypto.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace velmo::APNs {

// The request header names of a push.
namespace Header {
inline constexpr std::string_view authorization = "authorization";
inline constexpr std::string_view pushType = "apns-push-type";
inline constexpr std::string_view topic = "apns-topic";
inline constexpr std::string_view priority = "apns-priority";
inline constexpr std::string_view id = "apns-id";
inline constexpr std::string_view contentType = "content-type";
}  // namespace Header

// Why the key file cannot be used; the platform's own cause is not kept.
class KeyError : public std::exception {
 public:
  enum class Kind {
    unreadable,  // missing, not a readable file, another user's (see PrivateFile::trusted), or not UTF-8 text
    notAKey,     // not a P-256 private key in PEM
  };
  explicit KeyError(Kind kind) noexcept : kind_(kind) {}
  Kind kind() const noexcept { return kind_; }
  const char* what() const noexcept override { return kind_ == Kind::unreadable ? "unreadable" : "notAKey"; }

 private:
  Kind kind_;
};

// The APNs authentication key of a file: PKCS #8 PEM (or SEC 1) on P-256. Throws KeyError.
Crypto::P256SigningKey loadKey(const std::filesystem::path& file);

// The JSON Web Token APNs takes as "bearer": {"alg":"ES256","kid":keyID} and
// {"iss":teamID,"iat":whole seconds} in that order, each in URL-safe base64 (Base64::encodeURL), then the raw ES256
// signature of both. The ids go in unescaped: the configuration allows only letters and digits.
// Throws Crypto::SigningError.
std::string providerToken(std::string_view keyID, std::string_view teamID, Date issuedAt,
                          const Crypto::P256SigningKey& key);

// What logs show of a device token: the first 8 hex digits of its SHA-256.
std::string tokenTag(std::string_view deviceToken);

}  // namespace velmo::APNs
