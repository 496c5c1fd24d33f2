/*
 * Checks that one key provider, made once for a home folder, follows the folder's pairings.json
 * from call to call while the test changes it: absent, then a list of four, then broken JSON.
 * Unusable entries are left out and the rest keep their order; a missing or unreadable file gives
 * an empty list, not an error.
 */
#include "VelmoBridgeCore/Hub/PairingKeys.h"
#include "VelmoShared/Pairing/PairingStore.h"
#include "VelmoShared/Coding/Base64.h"
#include "VelmoShared/Home/PrivateFile.h"
#include "tests/Support/TemporaryHome.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace velmo {
namespace {

std::vector<std::uint8_t> key(std::uint8_t fill, std::size_t size = 32) { return std::vector<std::uint8_t>(size, fill); }

nlohmann::json pairing(const std::string& id, const std::vector<std::uint8_t>& bytes) {
  return Pairing{id, "Phone", bytes, Date(std::chrono::seconds(1'700'000'000))}.toJSON();
}

TEST(PairingKeys, ReadsThePairingsAgainEveryTimeAndSkipsTheUnusable) {
  testing::TemporaryHome home;
  const PairingKeys::Provider keys = PairingKeys::provider(home.home());
  EXPECT_TRUE(keys().empty()) << "no file";

  const std::vector<std::uint8_t> a = key(1), b = key(2), shortKey = key(3, 16);
  // The short key is stored under the id computed from its own 16 bytes, so only its length can
  // rule it out.
  const nlohmann::json list = nlohmann::json::array({
      pairing(PairingLink::keyID(a), a),
      pairing(PairingLink::keyID(a).replace(0, 1, "f"), b),  // stored under another id
      pairing(PairingLink::keyID(shortKey), shortKey),
      pairing(PairingLink::keyID(b), b),
  });
  PrivateFile::makeFolder(home.home());
  PrivateFile::write(home.home() / "pairings.json", VelmoJSON::encode(list));
  const std::vector<SealingKey> found = keys();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].keyID(), PairingLink::keyID(a));
  EXPECT_EQ(found[1].keyID(), PairingLink::keyID(b));

  testing::writeFile(home.home() / "pairings.json", "[{");
  EXPECT_TRUE(keys().empty()) << "unreadable";
}

}  // namespace
}  // namespace velmo
