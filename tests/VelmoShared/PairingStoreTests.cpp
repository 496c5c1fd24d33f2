/*
 * Checks how pairings are kept as a JSON array in a single file under a home folder. Tests either
 * go through add, remove and offer or write the file's bytes by hand, then compare what the store
 * returns with what lies on disk. The fixture gives a test its own temporary home, so nothing
 * carries over between tests. Reading and writing treat a bad file differently: lookups come back
 * empty, while add and remove throw and leave the bytes alone. Later tests let several processes
 * write at once and check how the records are coded and printed.
 */
#include "VelmoShared/Pairing/MacIdentity.h"
#include "VelmoShared/Pairing/PairingStore.h"
#include "VelmoShared/Coding/Base64.h"
#include "VelmoShared/Pairing/MacID.h"
#include "VelmoShared/Coding/VelmoJSON.h"

#include "tests/Support/Processes.h"
#include "tests/Support/TemporaryHome.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <sstream>

namespace velmo {
namespace {

using testing::contents;
using testing::mode;
using testing::writeFile;
using namespace std::chrono_literals;

// A whole second, because the file's date form holds no fraction; a pairing made at this time
// compares equal after it is read back.
const Date march1 = *VelmoJSON::parseDate("2024-03-01T09:30:00Z");

// The id is pasted in unescaped, so it must hold no quote or backslash. Nothing checks that the
// key has the right length or belongs to the id, and the lookup test depends on that to build bad
// entries.
std::string pairingJSON(std::string_view id, const std::vector<std::uint8_t>& key) {
  return R"({"id":")" + std::string(id) + R"(","name":"n","key":")" + Base64::encode(key) +
         R"(","createdAt":"2024-03-01T09:30:00Z"})";
}

// The store error an operation throws, if any.
template <typename Operation>
std::optional<PairingStore::StoreError> storeError(Operation&& operation) {
  try {
    // An exception of another type passes through and fails the calling test, so it can't be
    // mistaken for success, which is reported as nullopt.
    operation();
  } catch (const PairingStore::StoreError& error) {
    return error;
  }
  return std::nullopt;
}

class PairingStoreTest : public ::testing::Test {
 protected:
  testing::TemporaryHome temporary;
  // Must stay below temporary: members are initialised in the order they are declared, and the
  // store's path comes from that object.
  PairingStore store{temporary.home()};
};

TEST_F(PairingStoreTest, AddWritesThePairingsFile) {
  EXPECT_TRUE(store.all().empty());
  EXPECT_FALSE(store.remove("0123456789abcdef"));
  EXPECT_FALSE(std::filesystem::exists(temporary.home()));  // reading and a no-op removal make nothing

  // The 900 ms are cut off before the pairing is returned, not just when it is written, so the
  // returned value equals the one read back later.
  const Pairing pairing = store.add("Phone", march1 + 900ms);
  EXPECT_EQ(pairing.createdAt, march1);
  EXPECT_EQ(pairing.key.size(), 32u);
  EXPECT_EQ(pairing.id, PairingLink::keyID(pairing.key));
  EXPECT_EQ(mode(temporary.home()), 0700u);
  EXPECT_EQ(mode(store.url()), 0600u);
  // Compares exact bytes: keys in alphabetical order, a two-space indent, a space on both sides of
  // the colon and no newline after the closing bracket.
  EXPECT_EQ(contents(store.url()), "[\n"
                                   "  {\n"
                                   "    \"createdAt\" : \"2024-03-01T09:30:00Z\",\n"
                                   "    \"id\" : \"" + pairing.id + "\",\n"
                                   "    \"key\" : \"" + Base64::encode(pairing.key) + "\",\n"
                                   "    \"name\" : \"Phone\"\n"
                                   "  }\n"
                                   "]");

  // An empty name is accepted, and a second add with the same time still gets a key of its own.
  // New entries go to the end of the list.
  const Pairing second = store.add("", march1);
  EXPECT_NE(second.key, pairing.key);
  EXPECT_EQ(store.all(), (std::vector<Pairing>{pairing, second}));
  EXPECT_EQ(store.key(pairing.id), pairing.key);
  EXPECT_EQ(store.key(second.id), second.key);
}

TEST_F(PairingStoreTest, NeverOverwritesADamagedFile) {
  const auto key = PairingLink::generateKey();
  const std::string good = pairingJSON(PairingLink::keyID(key), key);
  // An empty file counts as damaged, whereas a missing one is a fresh start. The rows built from
  // the good entry show that one bad element spoils the whole list. AAAA is valid base64, so the
  // last three rows fail on the name or the date and not on the key.
  const std::string damaged[] = {
      "",
      "not json",
      "{}",
      "[" + good + ",",
      "[" + good + ", 5]",
      R"([{"id":"a","name":"n","createdAt":"2024-03-01T09:30:00Z"}])",                 // no key
      R"([{"id":"a","name":"n","key":"AAA","createdAt":"2024-03-01T09:30:00Z"}])",     // not base64
      R"([{"id":"a","name":null,"key":"AAAA","createdAt":"2024-03-01T09:30:00Z"}])",   // null name
      R"([{"id":"a","name":"n","key":"AAAA","createdAt":"2024-03-01T09:30:00.5Z"}])",  // fraction
      R"([{"id":"a","name":"n","key":"AAAA","createdAt":1709285400}])",
  };
  for (const auto& text : damaged) {
    writeFile(store.url(), text);
    // A read reports damage as an empty list without an error. A writer that relied on that result
    // would replace the file with its own single entry, so add and remove have to tell damaged
    // from empty and throw.
    EXPECT_TRUE(store.all().empty()) << text;
    EXPECT_FALSE(store.key(PairingLink::keyID(key))) << text;
    EXPECT_EQ(storeError([&] { store.add("Phone", march1); }), PairingStore::StoreError::unreadable()) << text;
    EXPECT_EQ(storeError([&] { store.remove("a"); }), PairingStore::StoreError::unreadable()) << text;
    EXPECT_EQ(contents(store.url()), text);
  }
  // Something that is not a regular file is unreadable too.
  std::filesystem::remove(store.url());
  // The regular file had to be removed first, since a directory can't be created at a path that a
  // file already occupies.
  std::filesystem::create_directory(store.url());
  EXPECT_EQ(storeError([&] { store.add("Phone", march1); }), PairingStore::StoreError::unreadable());
  EXPECT_TRUE(store.all().empty());
  EXPECT_STREQ(PairingStore::StoreError::unreadable().what(), "unreadable");
}

TEST_F(PairingStoreTest, KeyLookupTrustsOnlyKeysThatMatchTheirID) {
  const auto key = PairingLink::generateKey();
  const std::string id = PairingLink::keyID(key);
  auto shortKey = key;
  shortKey.pop_back();
  // Both bad entries come before the good one: first a key one byte short, then a full-length key
  // that hashes to another id. The lookup therefore has to go on after the first entry whose id
  // matches.
  writeFile(store.url(), "[" + pairingJSON(id, shortKey) + "," + pairingJSON(id, PairingLink::generateKey()) + "," +
                             pairingJSON(id, key) + "]");
  // Listing does not compare ids with keys, so all three entries appear here; that check belongs
  // to the lookup by id.
  EXPECT_EQ(store.all().size(), 3u);
  EXPECT_EQ(store.key(id), key);  // the two bad entries with that id are passed over

  writeFile(store.url(), "[" + pairingJSON(id, shortKey) + "]");
  EXPECT_FALSE(store.key(id));
  std::string upper = id;
  // toupper needs a value that fits an unsigned char, and a plain char may be negative, hence the
  // inner cast.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& bad : {upper, id.substr(0, 15), id + "0", std::string()}) EXPECT_FALSE(store.key(bad)) << bad;
}

TEST_F(PairingStoreTest, RemoveDropsEveryEntryWithTheID) {
  const auto key = PairingLink::generateKey();
  const std::string id = PairingLink::keyID(key);
  const Pairing kept = store.add("kept", march1);
  // The kept entry stands between two copies of the id, so removal must go through the whole array
  // and not stop at its first match.
  writeFile(store.url(), "[" + pairingJSON(id, key) + "," + kept.toJSON().dump() + "," + pairingJSON(id, key) + "]");
  const std::string before = contents(store.url());
  // The text above is compact, so rewriting it in the store's indented form would change the bytes
  // even if the entries stayed the same. Removing an unknown id must not cause such a rewrite.
  EXPECT_FALSE(store.remove("ffffffffffffffff"));
  EXPECT_EQ(contents(store.url()), before);  // nothing written
  EXPECT_TRUE(store.remove(id));
  EXPECT_EQ(store.all(), std::vector<Pairing>{kept});
  EXPECT_EQ(mode(store.url()), 0600u);
}

TEST_F(PairingStoreTest, OffersCarryTheNewKeyAndTheMacID) {
  // With no Mac id passed in, the offer takes the one kept in the home folder, and the file for it
  // exists once the call returns.
  const PairingOffer offer =
      store.offer("Ana's phone", 4751, "studio.local", {"10.0.0.2"}, "Studio", std::nullopt, march1);
  const std::string macFile = contents(MacIdentity::macIDURL(temporary.home()));
  // Eight characters of id and a newline; the assertion stops the test before substr and back are
  // used on a shorter text.
  ASSERT_EQ(macFile.size(), 9u);
  EXPECT_TRUE(MacID::isValid(macFile.substr(0, 8)));
  EXPECT_EQ(macFile.back(), '\n');
  EXPECT_EQ(mode(MacIdentity::macIDURL(temporary.home())), 0600u);

  EXPECT_EQ(offer.link.explicitMacID(), macFile.substr(0, 8));
  EXPECT_EQ(offer.link.key(), offer.pairing.key);
  EXPECT_EQ(offer.link.name(), "Studio");
  EXPECT_EQ(offer.link.port(), 4751);
  EXPECT_EQ(offer.pairing.name, "Ana's phone");
  EXPECT_EQ(store.all(), std::vector<Pairing>{offer.pairing});
  EXPECT_EQ(PairingLink::parse(offer.link.string()), offer.link);

  // A Mac id passed by the caller goes into the link and leaves the stored one untouched. One
  // address is enough to make a link when the host is empty.
  const PairingOffer given = store.offer("", 9, "", {"10.0.0.2"}, "", "0badf00d", march1);
  EXPECT_EQ(given.link.macID(), "0badf00d");
  EXPECT_EQ(contents(MacIdentity::macIDURL(temporary.home())), macFile);
}

TEST_F(PairingStoreTest, AnOfferThatCannotBeReachedLeavesNoPairing) {
  struct Case {
    std::string host;
    std::vector<std::string> addresses;
    std::int64_t port;
    std::optional<std::string> macID;
  } cases[] = {
      {"", {}, 4751, "0badf00d"},
      {"", {"", ""}, 4751, "0badf00d"},
      {"h", {}, 0, "0badf00d"},
      {"h", {}, 65536, "0badf00d"},
      {"h", {}, 4751, "0BADF00D"},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(store.offer("Phone", c.port, c.host, c.addresses, "Mac", c.macID, march1), PairingStore::OfferError);
    // The file exists after a refused offer but holds an empty array, so no key stays behind that
    // nobody was given.
    EXPECT_EQ(contents(store.url()), "[]");
  }
}

TEST_F(PairingStoreTest, FileFailuresCarryTheErrorNumber) {
  // A regular file stands where the home's parent folder should be, so the folder can't be made.
  // The store reports EIO for this, whatever number the system call gave.
  writeFile(temporary.path() / "file", "x");
  const PairingStore belowAFile(temporary.path() / "file" / "home");
  EXPECT_EQ(storeError([&] { belowAFile.add("Phone", march1); }), PairingStore::StoreError::io(EIO));  // no folder
  EXPECT_STREQ(PairingStore::StoreError::io(21).what(), "io(21)");
}

TEST_F(PairingStoreTest, ConcurrentWritersLoseNoPairing) {
  constexpr int processes = 8;
  constexpr int addsEach = 12;
  // Added before the processes start, so that its removal by child 0 runs against the adds of the
  // others.
  const Pairing removed = store.add("removed", march1);
  // The ids come back as text, one per line, because a child process can't fill a container in its
  // parent's memory.
  const auto results = testing::inProcesses(processes, [&](int child) {
    std::string ids;
    for (int i = 0; i < addsEach; ++i) ids += store.add("p" + std::to_string(child), march1).id + "\n";
    if (child == 0 && !store.remove(removed.id)) throw std::runtime_error("not removed");
    return ids;
  });
  // The removed id is not put in here, so the last comparison also fails if a racing write brought
  // that pairing back.
  std::set<std::string> expected;
  for (const auto& result : results) {
    ASSERT_FALSE(result.empty());
    std::istringstream lines(result);
    for (std::string id; std::getline(lines, id);) expected.insert(id);
  }
  std::set<std::string> stored;
  for (const auto& pairing : store.all()) stored.insert(pairing.id);
  // 8 processes with 12 adds each must give 96 different ids; a repeated id would shrink the set
  // and hide a lost entry.
  EXPECT_EQ(expected.size(), static_cast<std::size_t>(processes * addsEach));
  EXPECT_EQ(stored, expected);
}

TEST(Pairing, CodesStrictlyAndHidesTheKey) {
  const Pairing pairing{"630dcd2966c43366", "Ana", std::vector<std::uint8_t>(32, 7), march1};
  EXPECT_EQ(Pairing::fromJSON(pairing.toJSON()), pairing);
  // Takes out one key at a time from a complete record, which shows that all four are required and
  // none falls back to a default.
  for (const char* key : {"id", "name", "key", "createdAt"}) {
    auto json = pairing.toJSON();
    json.erase(key);
    EXPECT_THROW(Pairing::fromJSON(json), DecodeError) << key;
  }
  std::ostringstream printed;
  // Printed text ends up in logs and test output, so it shows the id and name and leaves out the
  // key. The offer below has to hide its link as well, because the link carries the same key.
  printed << pairing;
  EXPECT_EQ(printed.str(), "Pairing(id: 630dcd2966c43366, name: Ana)");
  const PairingOffer offer{pairing, *PairingLink::make("h", {}, 9, pairing.key, "", std::nullopt)};
  std::ostringstream offered;
  offered << offer;
  EXPECT_EQ(offered.str(), "PairingOffer(id: 630dcd2966c43366, name: Ana)");
}

}  // namespace
}  // namespace velmo
