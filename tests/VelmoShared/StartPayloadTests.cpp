/*
 * Exercises the two sealed replies that ask a Mac to start a conversation or to forget one.
 * ReplyRecord checks the arguments, seals the JSON under the slot "cnvstart" or "cnvforget" and
 * puts the slot in the record's name; the payload types open the box again. Making is strict and
 * yields no record for bad input, while opening checks only the key, the associated data, the kind
 * and the presence of fields. Whether the values make sense is a separate question, put to
 * isWellFormed().
 */
#include "VelmoShared/Cloud/ReplyRecord.h"
#include "VelmoShared/Cloud/ReplySchema.h"
#include "VelmoShared/Conversations/ForgetPayload.h"
#include "VelmoShared/Sealing/SealedReply.h"
#include "VelmoShared/Start/StartPayload.h"

#include "SealingTestSupport.h"

#include <gtest/gtest.h>

namespace velmo {
namespace {

using namespace std::chrono_literals;
using Code = Sealed::SealedError::Code;
using test::bytes;
using test::failure;
using test::key;
using test::text;

constexpr std::string_view mac = "0a1b2c3d";
constexpr std::string_view otherMac = "0a1b2c3e";
constexpr std::string_view rid = "0123456789abcdef0123456789abcdef";
// 1735689600 in seconds since 1970, the number that the expected ts values are built on.
const Date newYear = *VelmoJSON::parseDate("2025-01-01T00:00:00Z");

// The plaintext of a reply box under its slot.
std::string plaintext(const Sealed::Bytes& box, std::string_view slot, std::string_view macID = mac) {
  // Key, key ID, Mac ID and slot must all match those used for sealing, so getting any text back
  // already proves the associated data.
  return text(Sealed::open(box, key(7), SealedReply::aad(Sealed::keyID(key(7)), macID, slot)));
}

// Seals text of the test's choice with the right associated data, which leaves the payload's own
// checks as the only reason for a refusal.
Sealed::Bytes sealedAs(std::string_view json, std::string_view slot) {
  return Sealed::seal(bytes(json), key(7), SealedReply::aad(Sealed::keyID(key(7)), mac, slot));
}

TEST(StartPayload, TheRecordSealsThePromptAsTypedUnderItsSlot) {
  // The extra 900 ms must vanish from ts, and the spaces around the prompt must stay in the sealed
  // text.
  const auto record = ReplyRecord::makeStart(mac, "claude", "/a/b", "  fix it ", key(7), newYear + 900ms, rid);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->name(), "ans.0a1b2c3d.cnvstart." + std::string(rid));
  EXPECT_EQ(record->keyID(), Sealed::keyID(key(7)));
  ASSERT_TRUE(record->sealed());
  EXPECT_EQ(plaintext(*record->sealed(), "cnvstart"),
            R"({"agent":"claude","folder":"/a/b","kind":"cnvstart","prompt":"  fix it ","rid":")" + std::string(rid) +
                R"(","ts":1735689600})");

  const StartPayload opened = StartPayload::open(*record->sealed(), mac, key(7));
  EXPECT_EQ(opened, StartPayload("claude", "/a/b", "  fix it ", 1735689600, std::string(rid)));
  EXPECT_TRUE(opened.isWellFormed());

  // Flipping one bit in the middle of the box is enough for authenticated decryption to fail.
  Sealed::Bytes changed = *record->sealed();
  changed[changed.size() / 2] ^= 1;
  // Each case departs from the successful opening above in one respect. The forget case uses the
  // right key and Mac, so the slot in the associated data is what keeps the two kinds apart. A key
  // of 31 bytes is reported as invalid, not as a failed decryption.
  const struct {
    const char* name;
    std::function<void()> open;
    Code code;
  } cases[] = {
      {"another Mac", [&] { StartPayload::open(*record->sealed(), otherMac, key(7)); }, Code::undecryptable},
      {"another key", [&] { StartPayload::open(*record->sealed(), mac, key(8)); }, Code::undecryptable},
      {"a changed byte", [&] { StartPayload::open(changed, mac, key(7)); }, Code::undecryptable},
      {"a short key", [&] { StartPayload::open(*record->sealed(), mac, key(7, 31)); }, Code::invalidKey},
      {"opened as a forget", [&] { ForgetPayload::open(*record->sealed(), mac, key(7)); }, Code::undecryptable},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(c.open), c.code) << c.name;
  // Sealing refuses the short key with the same code as opening does.
  EXPECT_EQ(failure([] { StartPayload("claude", "/a", "p", 0, "r").seal(mac, key(7, 31)); }), Code::invalidKey);
}

TEST(StartPayload, MakingGivesNothingForWhatTheStarterWouldRefuse) {
  // Every default is valid, so each call below spoils one argument and a refusal can have no other
  // cause.
  const auto make = [](std::string_view agent, std::string_view folder, std::string_view prompt,
                       Sealed::Bytes pairing = key(7), std::string_view macID = mac, std::string_view r = rid) {
    return ReplyRecord::makeStart(macID, agent, folder, prompt, pairing, newYear, r).has_value();
  };
  EXPECT_TRUE(make("hermes", "/w", "go"));
  EXPECT_FALSE(make("gemini", "/w", "go"));
  EXPECT_FALSE(make("claude", "w/app", "go"));
  // A prompt of white space alone counts as empty.
  EXPECT_FALSE(make("claude", "/w", " \n "));
  // 4001 characters are one too many; dropping the first leaves 4000, which is the most allowed.
  std::string long_(4001, 'x');
  EXPECT_FALSE(make("claude", "/w", long_));
  EXPECT_TRUE(make("claude", "/w", long_.substr(1)));
  EXPECT_FALSE(make("claude", "/w", "go", key(7, 31)));
  EXPECT_FALSE(make("claude", "/w", "go", key(7), "0A1B2C3D"));
  EXPECT_FALSE(make("claude", "/w", "go", key(7), mac, "not-a-rid"));
}

TEST(ForgetPayload, TheRecordNamesItsSlotAndTheTimeRoundsDown) {
  // Half a second before the new year is 1735689599.5 and becomes 1735689599. Truncation would
  // give the same here; only the case before 1970 tells them apart, where -0.5 must become -1 and
  // not 0.
  const auto record = ReplyRecord::makeForget(mac, "codex", "s-1", key(7), newYear - 500ms, rid);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->name(), "ans.0a1b2c3d.cnvforget." + std::string(rid));
  EXPECT_EQ(plaintext(*record->sealed(), "cnvforget"),
            R"({"agent":"codex","kind":"cnvforget","rid":")" + std::string(rid) + R"(","sessionID":"s-1","ts":1735689599})");
  EXPECT_EQ(ForgetPayload::open(*record->sealed(), mac, key(7)), ForgetPayload("codex", "s-1", 1735689599, std::string(rid)));
  // The Mac ID and the slot are both bound to the box, so neither another Mac nor the start
  // payload can open it.
  EXPECT_EQ(failure([&] { ForgetPayload::open(*record->sealed(), otherMac, key(7)); }), Code::undecryptable);
  EXPECT_EQ(failure([&] { StartPayload::open(*record->sealed(), mac, key(7)); }), Code::undecryptable);
  // Before 1970 the time still rounds down.
  EXPECT_EQ(ForgetPayload::open(*ReplyRecord::makeForget(mac, "codex", "s-1", key(7), Date{} - 500ms, rid)->sealed(),
                                mac, key(7))
                .ts,
            -1);

  // In turn: a short key, a session ID that begins with a dot, and an agent that is not supported.
  EXPECT_FALSE(ReplyRecord::makeForget(mac, "codex", "s-1", key(7, 31), newYear, rid));
  EXPECT_FALSE(ReplyRecord::makeForget(mac, "codex", ".s-1", key(7), newYear, rid));
  EXPECT_FALSE(ReplyRecord::makeForget(mac, "amp", "s-1", key(7), newYear, rid));
}

TEST(PhonePayloads, OpeningChecksTheKindAndTheKeysAndNothingElse) {
  const std::string r(rid);
  // An empty code means that opening must succeed; the lambda then makes its own check on the
  // payload.
  const struct {
    const char* name;
    std::function<void()> open;
    std::optional<Code> code;
  } cases[] = {
      {"a start under the forget slot",
       [&] {
         // All the fields of a forget are there and the slot is right, so only the kind inside can
         // cause the refusal.
         ForgetPayload::open(sealedAs(R"({"agent":"claude","kind":"cnvstart","rid":")" + r +
                                          R"(","sessionID":"s","ts":1})",
                                      "cnvforget"),
                             mac, key(7));
       },
       Code::malformed},
      {"a forget without rid",
       [&] {
         ForgetPayload::open(sealedAs(R"({"agent":"claude","kind":"cnvforget","sessionID":"s","ts":1})", "cnvforget"),
                             mac, key(7));
       },
       Code::malformed},
      {"a start of another kind",
       [&] {
         // The same the other way round: a complete start whose kind says forget.
         StartPayload::open(sealedAs(R"({"agent":"claude","folder":"/a","kind":"cnvforget","prompt":"p","rid":")" + r +
                                         R"(","ts":1})",
                                     "cnvstart"),
                            mac, key(7));
       },
       Code::malformed},
      {"a start without ts",
       [&] {
         StartPayload::open(
             sealedAs(R"({"agent":"claude","folder":"/a","kind":"cnvstart","prompt":"p","rid":")" + r + R"("})",
                      "cnvstart"),
             mac, key(7));
       },
       Code::malformed},
      {"not JSON", [&] { StartPayload::open(sealedAs("{", "cnvstart"), mac, key(7)); }, Code::malformed},
      {"a week-old forget for an unknown agent",
       [&] {
         // seal() accepts an unknown agent and a dotted session ID. Opening does not judge them
         // either, nor that the time lies eight days back; isWellFormed() turns the payload down.
         const auto payload = ForgetPayload::open(
             ForgetPayload("amp", ".x", std::chrono::floor<std::chrono::seconds>(newYear - 8 * 24h).time_since_epoch().count(), "r")
                 .seal(mac, key(7)),
             mac, key(7));
         EXPECT_FALSE(payload.isWellFormed());
       },
       std::nullopt},
      {"a start nobody could run",
       [&] {
         // Unsupported agent, relative folder, empty prompt, negative time and empty rid all come
         // through opening. A caller has to ask isWellFormed() before acting on the payload.
         const auto payload = StartPayload::open(StartPayload("gemini", "rel", "", -5, "").seal(mac, key(7)), mac, key(7));
         EXPECT_FALSE(payload.isWellFormed());
       },
       std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(c.open), c.code) << c.name;
}

}  // namespace
}  // namespace velmo
