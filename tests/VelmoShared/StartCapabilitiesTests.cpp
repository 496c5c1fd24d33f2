/*
 * Follows a Mac's start options from trimming through record naming and sealing to opening. The
 * options are cut down to their published form, put in an alert record with one sealed entry per
 * key ID, and decoded again by whoever holds one of the keys. The Mac ID ties these steps
 * together: it gives the record's name, goes into the associated data of each entry and is
 * repeated inside the plaintext, so the tests change it in one place at a time.
 */
#include "VelmoShared/Cloud/AlertRecord.h"
#include "VelmoShared/Cloud/AlertSchema.h"
#include "VelmoShared/Cloud/StartCapsSchema.h"
#include "VelmoShared/Sealing/SealedArray.h"
#include "VelmoShared/Coding/Base64.h"
#include "VelmoShared/Cloud/StartCapabilities.h"

#include "SealingTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velmo {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Code = Sealed::SealedError::Code;
using test::bytes;
using test::failure;
using test::key;
using test::sealingKey;
using test::text;

constexpr std::string_view mac = "0a1b2c3d";
// Whole seconds, so the date equals itself after a trip through the JSON text, which shows no
// fraction.
const Date checked = *VelmoJSON::parseDate("2025-02-03T04:05:06Z");

// Newest first, each folder an hour older than the one before. The number in the path shows which
// folders a cut has kept.
std::vector<StartFolder> folders(int count) {
  std::vector<StartFolder> out;
  for (int i = 0; i < count; ++i) out.push_back({"/w/app" + std::to_string(i), checked - std::chrono::hours(i)});
  return out;
}

// Agents hold an unsupported name and a duplicate, and the coming names sit on both sides of the
// limit: 32 characters stay, 33 go.
StartOptions options(bool enabled, std::vector<StartFolder> list) {
  const std::vector<std::string> agents{"claude", "gemini", "codex", "claude"};
  return StartOptions(enabled, agents, {"gemini", std::string(32, 'x'), std::string(33, 'y')}, std::move(list));
}

TEST(StartCapabilities, PublishedFormTrimsWhatLeavesTheMac) {
  // Of 40 folders the first 30 stay, /w/app0 to /w/app29, and their dates are left out. Removing
  // unsupported agents does not remove duplicates, so "claude" appears twice.
  const auto published = StartCapabilities::published(options(true, folders(40)));
  EXPECT_THAT(published.agents, ElementsAre("claude", "codex", "claude"));
  EXPECT_THAT(published.comingLater, ElementsAre("gemini", std::string(32, 'x')));
  ASSERT_EQ(published.folders.size(), 30u);
  EXPECT_EQ(published.folders.back(), (StartFolder{"/w/app29", std::nullopt}));

  // With starting switched off the folders go, but the agents are still published.
  const auto off = StartCapabilities::published(options(false, folders(3)));
  EXPECT_THAT(off.folders, IsEmpty());
  EXPECT_THAT(off.agents, ElementsAre("claude", "codex", "claude"));

  // The folders are set on the finished value, so publishing itself has to check them. A slash and
  // 1024 letters make 1025 bytes, one too many; a slash and 1023 just fit.
  StartOptions odd = options(true, {});
  odd.folders = {{"rel", std::nullopt},   {"/" + std::string(1024, 'a'), std::nullopt},
                 {"/a\t", std::nullopt},  {"/a\x7f", std::nullopt},
                 {"/" + std::string(1023, 'b'), std::nullopt}};
  EXPECT_THAT(StartCapabilities::published(odd).folders,
              ElementsAre(StartFolder{"/" + std::string(1023, 'b'), std::nullopt}));
}

TEST(StartCapsSchema, OneNamePerMacThatOnlyItsSlotParses) {
  // The length is 4 for "cap.", 8 for the Mac ID, 1 for the dot and 24 for the slot, 37 in all.
  const auto name = StartCapsSchema::recordName(mac);
  ASSERT_TRUE(name);
  EXPECT_EQ(name->size(), 37u);
  EXPECT_EQ(*name, "cap.0a1b2c3d.bd48ba577a0e6492a3d605a7");
  EXPECT_EQ(StartCapsSchema::parse(*name), std::string(mac));
  // Upper-case digits are refused, so one Mac cannot get two names.
  EXPECT_FALSE(StartCapsSchema::recordName("0A1B2C3D"));
  // Both parts are well formed here, but the slot belongs to another Mac ID; parsing has to derive
  // the slot again and compare.
  const std::string otherSlot = "cap." + std::string(mac) + "." + StartCapsSchema::slot("0a1b2c3e");
  for (const std::string& refused : {otherSlot, *name + ".x", "req." + name->substr(4), std::string("cap.")}) {
    EXPECT_EQ(StartCapsSchema::parse(refused), std::nullopt) << refused;
  }
}

TEST(SealedStartCapabilities, SealedOncePerKeyIDForThisMacOnly) {
  const StartCapabilities capabilities(std::string(mac), options(true, folders(2)), checked);
  // The first and third keys alike; the second has the smaller key id.
  const std::vector<SealingKey> keys{sealingKey(2), sealingKey(1), sealingKey(2)};
  // Entries are expected in order of key ID, not in the order given. This makes sure that the two
  // orders differ, or the checks on the entries below would prove nothing.
  ASSERT_LT(keys[1].keyID(), keys[0].keyID());
  const auto record = AlertRecord::startCapabilities(capabilities, keys);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->name(), *StartCapsSchema::recordName(mac));
  EXPECT_EQ(record->keyIDs(), (std::set<std::string>{keys[0].keyID(), keys[1].keyID()}));
  EXPECT_EQ(record->fields().at(std::string(AlertSchema::Field::kind)), AlertFieldValue::string("startcaps"));
  EXPECT_EQ(record->fields().at(std::string(AlertSchema::Field::createdAt)), AlertFieldValue::date(checked));
  const auto& sealed = *record->fields().at(std::string(AlertSchema::Field::sealed)).asBytes();
  const auto entries = SealedArray::entries(sealed);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].k, keys[1].keyID());
  EXPECT_EQ((*entries)[1].k, keys[0].keyID());

  // Equal although folders() supplied dates: the value already holds the published form, without
  // them.
  const StartCapabilities opened = SealedStartCapabilities::open(sealed, mac, key(1));
  EXPECT_EQ(opened, capabilities);
  // The associated data is spelled out instead of taken from aad(), so a change to its layout
  // shows up here. Its last part is the slot from the record's name.
  const std::string plain = text(Sealed::open(
      *Base64::decode((*entries)[0].b), key(1),
      bytes("velmo-v1|startcaps|" + keys[1].keyID() + "|0a1b2c3d|bd48ba577a0e6492a3d605a7")));
  EXPECT_EQ(plain, R"({"checkedAt":"2025-02-03T04:05:06Z","kind":"startcaps","macID":"0a1b2c3d","options":{)"
                   R"("agents":["claude","codex","claude"],"comingLater":["gemini","xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"],)"
                   R"("enabled":true,"folders":[{"path":"/w/app0"},{"path":"/w/app1"}]}})");

  // Another Mac ID changes the associated data, and key 3 has no entry, so both end as
  // undecryptable. Bytes that are not a list of entries are malformed instead.
  EXPECT_EQ(failure([&] { SealedStartCapabilities::open(sealed, "0a1b2c3e", key(1)); }), Code::undecryptable);
  EXPECT_EQ(failure([&] { SealedStartCapabilities::open(sealed, mac, key(3)); }), Code::undecryptable);
  EXPECT_EQ(failure([&] { SealedStartCapabilities::open(bytes("{}"), mac, key(1)); }), Code::malformed);
  EXPECT_FALSE(AlertRecord::startCapabilities(capabilities, {}));
  EXPECT_FALSE(AlertRecord::startCapabilities(StartCapabilities("0A1B2C3D", options(true, {}), checked), keys));
}

TEST(SealedStartCapabilities, OpeningChecksTheMacAndPublishesAgain) {
  // Seals any content with matching associated data, so decryption succeeds and only the checks on
  // the content can refuse it.
  const auto sealWith = [](const nlohmann::json& content, std::string_view macID) {
    const SealingKey k = sealingKey(1);
    return SealedArray::seal(bytes(VelmoJSON::encode(content)), std::span(&k, 1),
                             [&](std::string_view keyID) { return SealedStartCapabilities::aad(keyID, macID); });
  };
  // The JSON is edited after it was made, which gets 40 dated folders and an unsupported agent
  // past the trimming on the sending side. Opening has to trim them again.
  nlohmann::json content = StartCapabilities(std::string(mac), options(true, {}), checked).toJSON();
  nlohmann::json list = nlohmann::json::array();
  for (const auto& folder : folders(40)) list.push_back(folder.toJSON());
  content["options"]["folders"] = list;
  content["options"]["agents"] = {"gemini", "codex"};
  const StartCapabilities opened = SealedStartCapabilities::open(sealWith(content, mac), mac, key(1));
  EXPECT_EQ(opened.options.folders.size(), 30u);
  EXPECT_FALSE(opened.options.folders.front().lastUsed);
  EXPECT_THAT(opened.options.agents, ElementsAre("codex"));

  // Each variant spoils one field and still decrypts, so the answer is malformed and not
  // undecryptable. The first is sealed for the right Mac but names another inside.
  nlohmann::json other = content;
  other["macID"] = "0a1b2c3e";
  nlohmann::json kind = content;
  kind["kind"] = "convsnap";
  nlohmann::json undated = content;
  undated.erase("checkedAt");
  for (const auto& bad : {other, kind, undated}) {
    EXPECT_EQ(failure([&] { SealedStartCapabilities::open(sealWith(bad, mac), mac, key(1)); }), Code::malformed)
        << bad.dump();
  }
}

}  // namespace
}  // namespace velmo
