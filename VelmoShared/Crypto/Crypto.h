#pragma once
// The few cryptographic primitives of the system, on OpenSSL's EVP interface. OpenSSL stays
// behind this header: callers see bytes in and bytes out.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace velmo::Crypto {

// ChaCha20-Poly1305 (RFC 8439 AEAD) in the combined form nonce || ciphertext || tag.
inline constexpr std::size_t chachaKeyBytes = 32;
inline constexpr std::size_t chachaNonceBytes = 12;
inline constexpr std::size_t chachaTagBytes = 16;

// Seals under a fresh random nonce. nullopt when the key is not 32 bytes or the cipher fails.
std::optional<std::vector<std::uint8_t>> chachaSeal(std::span<const std::uint8_t> key,
                                                    std::span<const std::uint8_t> plaintext,
                                                    std::span<const std::uint8_t> aad);
// Seals under the given nonce; only for known-answer checks, a nonce must never repeat under a key.
std::optional<std::vector<std::uint8_t>> chachaSeal(std::span<const std::uint8_t> key,
                                                    std::span<const std::uint8_t> nonce,
                                                    std::span<const std::uint8_t> plaintext,
                                                    std::span<const std::uint8_t> aad);
// Opens a combined box; nullopt for a wrong key length, a box too short to hold nonce and tag,
// or a tag that does not verify under this key and associated data.
std::optional<std::vector<std::uint8_t>> chachaOpen(std::span<const std::uint8_t> key,
                                                    std::span<const std::uint8_t> box,
                                                    std::span<const std::uint8_t> aad);

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data);

// SHA-256 of input given piece by piece, for files read in slices.
class SHA256 {
 public:
  SHA256();
  ~SHA256();
  SHA256(const SHA256&) = delete;
  SHA256& operator=(const SHA256&) = delete;

  void update(std::span<const std::uint8_t> piece);
  // The digest of everything given; the hash then starts again from nothing.
  std::array<std::uint8_t, 32> finish();

  struct Context;

 private:
  std::unique_ptr<Context> context_;
};

// The library failed to make a signature.
struct SigningError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A private key for ECDSA over P-256 with SHA-256 (ES256). It lives only in memory; copies
// share the one key, which nothing changes.
class P256SigningKey {
 public:
  // The key of a PEM text: PKCS #8 ("PRIVATE KEY") or SEC 1 ("EC PRIVATE KEY") on P-256.
  // Nothing for another key type or curve, damaged text, or an encrypted key: no passphrase is
  // ever asked for.
  static std::optional<P256SigningKey> fromPEM(std::string_view pem);

  // The signature of the message in its raw form: r then s, each 32 bytes big-endian. Throws
  // SigningError.
  std::array<std::uint8_t, 64> sign(std::span<const std::uint8_t> message) const;

  struct Key;

 private:
  explicit P256SigningKey(std::shared_ptr<const Key> key) : key_(std::move(key)) {}
  std::shared_ptr<const Key> key_;
};

// Ed25519 (RFC 8032) with raw keys: a private key is its 32-byte seed, a public key 32 bytes.
inline constexpr std::size_t ed25519KeyBytes = 32;
inline constexpr std::size_t ed25519SignatureBytes = 64;

class Ed25519SigningKey {
 public:
  // The key of a 32-byte seed; nothing for any other length.
  static std::optional<Ed25519SigningKey> fromRaw(std::span<const std::uint8_t> seed);

  std::array<std::uint8_t, ed25519KeyBytes> publicKey() const;
  // Throws SigningError.
  std::array<std::uint8_t, ed25519SignatureBytes> sign(std::span<const std::uint8_t> message) const;

  struct Key;

 private:
  explicit Ed25519SigningKey(std::shared_ptr<const Key> key) : key_(std::move(key)) {}
  std::shared_ptr<const Key> key_;
};

// Whether the signature verifies for the message under the raw public key; false for a key or
// a signature of another length, and for a key that is no point of the curve.
bool ed25519Verify(std::span<const std::uint8_t> publicKey, std::span<const std::uint8_t> message,
                   std::span<const std::uint8_t> signature);

}  // namespace velmo::Crypto
