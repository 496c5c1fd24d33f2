#pragma once
// A pairing key ready for sealing, with its key id. The key bytes never show in its text form,
// so a key that reaches a log or a test failure message leaks only its id.

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>

namespace velmo {

class SealingKey {
 public:
  // Nothing unless the key is exactly 32 bytes.
  static std::optional<SealingKey> make(std::span<const std::uint8_t> key);

  const std::string& keyID() const noexcept { return keyID_; }
  std::span<const std::uint8_t, 32> key() const noexcept { return key_; }

  // "SealingKey(keyID: " + key id + ")"
  std::string description() const;

  bool operator==(const SealingKey&) const = default;

 private:
  SealingKey(std::string keyID, const std::array<std::uint8_t, 32>& key) : keyID_(std::move(keyID)), key_(key) {}

  std::string keyID_;
  std::array<std::uint8_t, 32> key_;
};

std::ostream& operator<<(std::ostream& out, const SealingKey& key);

// The key ids of a key list, as records are compared with the keys they were sealed for.
std::set<std::string> keyIDs(std::span<const SealingKey> keys);

}  // namespace velmo
