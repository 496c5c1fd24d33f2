#pragma once
// The failure of a pairings or Mac-id file: a file call failed, or the pairings file cannot be
// read. Its own header, so the Mac identity can report it without the pairings store.

#include <cstdint>
#include <exception>

namespace velmo {

class PairingStoreError : public std::exception {
 public:
  enum class Kind { io, unreadable };

  // A file call failed with this error number (5 when the folder cannot be made).
  static PairingStoreError io(std::int32_t code) noexcept { return PairingStoreError(Kind::io, code); }
  // The pairings file exists but cannot be read or decoded; it is left as it is.
  static PairingStoreError unreadable() noexcept { return PairingStoreError(Kind::unreadable, 0); }

  Kind kind() const noexcept { return kind_; }
  std::int32_t code() const noexcept { return code_; }
  // "io(5)" or "unreadable".
  const char* what() const noexcept override { return text_; }
  bool operator==(const PairingStoreError& other) const noexcept { return kind_ == other.kind_ && code_ == other.code_; }

 private:
  PairingStoreError(Kind kind, std::int32_t code) noexcept;
  Kind kind_;
  std::int32_t code_;
  char text_[24];
};

}  // namespace velmo
