#pragma once
// A fixed signing key and a manifest it signed, as the update server would offer build 42.

#include "VelmoRelease/SignedUpdateManifest.h"
#include "VelmoShared/Coding/Base64.h"
#include "VelmoShared/Crypto/Crypto.h"

#include <string>
#include <vector>

namespace velmo::testing {

// The key of RFC 8032's first test vector.
inline std::vector<std::uint8_t> testSeed() {
  return {0x9d, 0x61, 0xb1, 0x9d, 0xef, 0xfd, 0x5a, 0x60, 0xba, 0x84, 0x4a, 0xf4, 0x92, 0xec, 0x2c, 0xc4,
          0x44, 0x49, 0xc5, 0x69, 0x7b, 0x32, 0x69, 0x19, 0x70, 0x3b, 0xac, 0x03, 0x1c, 0xae, 0x7f, 0x60};
}

inline Crypto::Ed25519SigningKey testKey() { return *Crypto::Ed25519SigningKey::fromRaw(testSeed()); }

inline std::string testPublicKey() { return Base64::encode(testKey().publicKey()); }

inline const std::string& digestOf42() {
  static const std::string digest(64, 'a');
  return digest;
}

// Build 42 of 1.3 from https://u.test/updates/, signed with the test key.
inline SignedUpdateManifest signedManifest() {
  return SignedUpdateManifest{"1.3", 42, "https://u.test/updates/VelmoDassik-1.3-42.zip", digestOf42(), "6.1", "Fixes.", ""}
      .signedWith(testKey());
}

}  // namespace velmo::testing
