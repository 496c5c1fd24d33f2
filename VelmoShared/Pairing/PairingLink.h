#pragma once
// A phone's pairing with this Mac as a link: the 32-byte pairing key, the ways to reach the
// Mac's sealed LAN endpoint, the Mac's display name and its Mac id. The Mac prints it and
// shows it as a QR code; the phone scans and keeps it. Values are only made valid: through
// `make` or `parse`.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

class PairingLink {
 public:
  static constexpr std::string_view scheme = "velmo";
  static constexpr std::string_view action = "pair";
  static constexpr std::string_view version = "1";
  static constexpr std::size_t keyLength = 32;

  // Empty addresses are dropped; nullopt unless the key is 32 bytes, the port is 1...65535,
  // there is a host or an address, and a given Mac id is valid. Ill-formed UTF-8 in the texts
  // is replaced.
  static std::optional<PairingLink> make(std::string_view host, std::vector<std::string> addresses,
                                         std::int64_t port, std::vector<std::uint8_t> key,
                                         std::string_view name, std::optional<std::string> macID);
  // Reads a link text; nullopt on any fault.
  static std::optional<PairingLink> parse(std::string_view text);

  // The key id: the first 8 bytes of SHA-256 of the key as 16 lower-case hex characters.
  static std::string keyID(std::span<const std::uint8_t> key);
  // Exactly 16 bytes, each a digit or "a"-"f".
  static bool isKeyID(std::string_view text) noexcept;
  // 32 bytes from the secure random source.
  static std::vector<std::uint8_t> generateKey();

  const std::string& host() const noexcept { return host_; }
  const std::vector<std::string>& addresses() const noexcept { return addresses_; }
  int port() const noexcept { return port_; }
  const std::vector<std::uint8_t>& key() const noexcept { return key_; }
  const std::string& name() const noexcept { return name_; }
  const std::optional<std::string>& explicitMacID() const noexcept { return explicitMacID_; }

  std::string keyID() const;
  // The carried Mac id, else the first 8 characters of the key id.
  std::string macID() const;
  // The name; else the host without one trailing ".local"; else the first address.
  std::string displayName() const;
  // The link text "velmo://pair?v=1&h=…&a=…&p=…&k=…&n=…[&m=…]".
  std::string string() const;

  // A copy carrying that Mac id; nullopt when it is not a valid one.
  std::optional<PairingLink> adopting(std::string_view macID) const;
  // A copy with that name; unchanged when the name is empty.
  PairingLink renamed(std::string_view name) const;

  // Key id, Mac id, host and port only: never the key, the name or the addresses.
  std::string description() const;

  // Texts compare as canonically equivalent Unicode; an absent Mac id differs from any present one.
  bool operator==(const PairingLink& other) const;

 private:
  PairingLink() = default;

  std::string host_;
  std::vector<std::string> addresses_;
  int port_ = 0;
  std::vector<std::uint8_t> key_;
  std::string name_;
  std::optional<std::string> explicitMacID_;
};

std::ostream& operator<<(std::ostream& out, const PairingLink& link);

}  // namespace velmo
