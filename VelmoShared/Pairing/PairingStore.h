#pragma once
// The Mac's paired phones, one record each in "pairings.json" in the home folder. The
// command line and the app add and remove pairings; the hub only reads them. Nothing is
// cached: every call reads or writes the file anew.

#include "VelmoShared/Pairing/Pairing.h"
#include "VelmoShared/Pairing/PairingStoreError.h"
#include "VelmoShared/Pairing/PairingLink.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

// A new pairing and the link that hands it to the phone.
struct PairingOffer {
  Pairing pairing;
  PairingLink link;

  std::string description() const;
  bool operator==(const PairingOffer&) const = default;
};

std::ostream& operator<<(std::ostream& out, const PairingOffer& offer);

class PairingStore {
 public:
  using StoreError = PairingStoreError;

  // No link can be made: no host and no address, a port outside 1...65535, or a bad Mac id.
  struct OfferError : std::exception {
    enum class Kind { noAddress };
    Kind kind = Kind::noAddress;
    const char* what() const noexcept override { return "noAddress"; }
    bool operator==(const OfferError& other) const noexcept { return kind == other.kind; }
  };

  explicit PairingStore(std::filesystem::path home) : home_(std::move(home)) {}

  const std::filesystem::path& home() const noexcept { return home_; }
  std::filesystem::path url() const { return home_ / "pairings.json"; }
  // home + "pairing-<id>.png"; the id is a key id.
  std::filesystem::path qrURL(std::string_view id) const;

  // The pairings in file order; empty when the file is missing, unreadable or damaged.
  std::vector<Pairing> all() const;
  // The same, but only a missing file is empty: one that is there and cannot be read or decoded
  // throws StoreError::unreadable, so that nothing is taken for unpaired on a damaged file.
  std::vector<Pairing> read() const;
  // The first pairing, in file order, stored under that key id whose key really has that id.
  std::optional<Pairing> pairing(std::string_view id) const;
  // The key of pairing(id).
  std::optional<std::vector<std::uint8_t>> key(std::string_view id) const;

  // Makes a pairing with a fresh key and the time cut to whole seconds, and appends it.
  // Throws StoreError; a damaged file is never overwritten.
  Pairing add(std::string_view name, Date now) const;
  // Removes every pairing with exactly that id; false (and nothing written) when none had it.
  // Throws StoreError; a damaged file is never overwritten.
  bool remove(std::string_view id) const;

  // Adds a pairing and builds its link, carrying `macID` or, when none is given, this home
  // folder's Mac id. When no link can be built the pairing is removed again and OfferError is
  // thrown; StoreError comes from the files.
  PairingOffer offer(std::string_view name, std::int64_t port, std::string_view host, std::vector<std::string> addresses,
                     std::string_view macName, std::optional<std::string> macID, Date now) const;

 private:
  std::filesystem::path home_;
};

}  // namespace velmo
