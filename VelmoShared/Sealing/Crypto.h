#pragma once
// The few cryptographic primitives of the system, on OpenSSL's EVP interface. OpenSSL stays
// behind this header: callers see bytes in and bytes out.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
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

}  // namespace velmo::Crypto
