/*
 * Keeps the pairing records in one JSON file. add and remove each take the lock, read the list
 * strictly, change it and write it back whole; pairing and key look a phone up in a fresh lenient
 * read, without the lock. offer joins add with the making of a link. The helpers turn file errors
 * into StoreError.
 */
#include "VelmoShared/Pairing/PairingStore.h"

#include "VelmoShared/Home/FileLock.h"
#include "VelmoShared/Pairing/MacIdentity.h"
#include "VelmoShared/Home/PrivateFile.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <ostream>

namespace velmo {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view lockName = ".pairings.lock";

enum class Strength { lenient, strict };

// A missing file is an empty list; anything else that is not a list of pairings is
// unreadable (strict) or empty (lenient).
std::vector<Pairing> readList(const fs::path& file, Strength strength) {
  try {
    const auto text = PrivateFile::read(file);
    if (!text) return {};
    const auto value = VelmoJSON::parse(*text);
    if (!value.is_array()) throw DecodeError("not an array");
    std::vector<Pairing> list;
    list.reserve(value.size());
    for (const auto& element : value) list.push_back(Pairing::fromJSON(element));
    return list;
  } catch (const std::exception&) {
    // One bad record spoils the whole list: a lenient caller sees no pairings, a strict one gets
    // an error.
    if (strength == Strength::lenient) return {};
    throw PairingStore::StoreError::unreadable();
  }
}

void makeHome(const fs::path& home) {
  try {
    PrivateFile::makeFolder(home);
  } catch (const fs::filesystem_error&) {
    throw PairingStore::StoreError::io(EIO);
  }
}

void writeList(const std::vector<Pairing>& list, const fs::path& file) {
  nlohmann::json array = nlohmann::json::array();
  for (const auto& pairing : list) array.push_back(pairing.toJSON());
  // Stays outside the try block, so a folder failure is reported as EIO, while a failed write
  // keeps its own error number.
  makeHome(file.parent_path());
  try {
    PrivateFile::write(file, VelmoJSON::encodePretty(array));
  } catch (const fs::filesystem_error& error) {
    throw PairingStore::StoreError::io(error.code().value());
  }
}

// Held around every read-modify-write, so two writers (the app and the command line) never
// lose each other's change.
FileLock lockPairings(const fs::path& home) {
  try {
    return FileLock(home / lockName);
  } catch (const fs::filesystem_error& error) {
    throw PairingStore::StoreError::io(error.code().value());
  }
}

}  // namespace

std::string PairingOffer::description() const {
  return "PairingOffer(id: " + pairing.id + ", name: " + pairing.name + ")";
}

std::ostream& operator<<(std::ostream& out, const PairingOffer& offer) { return out << offer.description(); }

fs::path PairingStore::qrURL(std::string_view id) const { return home_ / ("pairing-" + std::string(id) + ".png"); }

std::vector<Pairing> PairingStore::all() const { return readList(url(), Strength::lenient); }
std::vector<Pairing> PairingStore::read() const { return readList(url(), Strength::strict); }

std::optional<Pairing> PairingStore::pairing(std::string_view id) const {
  if (!PairingLink::isKeyID(id)) return std::nullopt;
  for (auto& pairing : all()) {
    // The id is worked out anew from the key, so a record whose id and key do not belong together
    // is passed over and the search goes on to the next.
    if (pairing.id == id && pairing.key.size() == PairingLink::keyLength && PairingLink::keyID(pairing.key) == id) {
      return std::move(pairing);
    }
  }
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> PairingStore::key(std::string_view id) const {
  std::optional<Pairing> found = pairing(id);
  if (!found) return std::nullopt;
  return std::move(found->key);
}

Pairing PairingStore::add(std::string_view name, Date now) const {
  // The folder must be there before the lock, whose file lies in it.
  makeHome(home_);
  const FileLock lock = lockPairings(home_);
  // A lenient read would give an empty list for a damaged file, and the write below would then
  // replace all its records with just the new one.
  auto list = readList(url(), Strength::strict);
  Pairing pairing;
  pairing.key = PairingLink::generateKey();
  pairing.id = PairingLink::keyID(pairing.key);
  pairing.name = std::string(name);
  pairing.createdAt = VelmoJSON::wholeSeconds(now);
  list.push_back(pairing);
  writeList(list, url());
  return pairing;
}

bool PairingStore::remove(std::string_view id) const {
  // Without a home folder there is no file to remove from, and none is made.
  std::error_code error;
  // A check that fails sets error and is not taken for a missing folder; the work then goes on to
  // the lock and the strict read.
  if (!fs::exists(home_, error) && !error) return false;
  const FileLock lock = lockPairings(home_);
  auto list = readList(url(), Strength::strict);
  // Goes by id alone, so it also removes a record that pairing passes over because of its key.
  if (std::erase_if(list, [&](const Pairing& p) { return p.id == id; }) == 0) return false;
  writeList(list, url());
  return true;
}

PairingOffer PairingStore::offer(std::string_view name, std::int64_t port, std::string_view host,
                                 std::vector<std::string> addresses, std::string_view macName,
                                 std::optional<std::string> macID, Date now) const {
  // Fetched before add, so a failure here leaves no new pairing in the file.
  std::string mac = macID ? std::move(*macID) : MacIdentity::macID(home_);
  Pairing pairing = add(name, now);
  auto link = PairingLink::make(host, std::move(addresses), port, pairing.key, macName, std::move(mac));
  // With port 0, for example, add has already written the record when make returns nullopt, so it
  // has to be taken out again. The lock in add is gone by then, and remove takes its own.
  if (!link) {
    try {
      remove(pairing.id);
    } catch (const StoreError&) {
      // The offer fails either way; a pairing nobody can scan does no harm.
    }
    throw OfferError{};
  }
  return PairingOffer{std::move(pairing), std::move(*link)};
}

}  // namespace velmo
