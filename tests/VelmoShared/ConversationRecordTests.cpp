/*
 * Follows conversations from sealing to the records that carry them, and then through trimming and
 * merging. A conversation is encoded, sealed once for each key and bound to its purpose, Mac id
 * and session hash; opening needs the same values and checks that the content belongs to that
 * session. Three record kinds share one name pattern and differ in prefix, purpose, date and
 * number of messages carried. Snapshots are trimmed from the oldest end to fit a count and a byte
 * limit. Merging picks the fresher copy as base and unites the messages of both.
 */
#include "VelmoShared/Cloud/AlertRecord.h"
#include "VelmoShared/Conversations/Conversation.h"
#include "VelmoShared/Cloud/MessageSchema.h"
#include "VelmoShared/Cloud/SealedConversation.h"

#include "VelmoShared/Coding/Base64.h"
#include "VelmoShared/Sealing/SealedAlert.h"

#include "../Support/TestSupport.h"
#include "SealingTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velmo {
namespace {

using namespace std::chrono_literals;
using Code = Sealed::SealedError::Code;
using Role = ConversationMessage::Role;
using test::bytes;
using test::failure;
using test::key;
using test::sealingKey;
using test::text;
using testing::repeat;

// Record names take exactly this form: eight hex digits in lower case.
constexpr std::string_view mac = "0a1b2c3d";
const Date t0 = Date{} + 1767323045s;  // whole seconds, so sealed copies compare equal

// The number decides everything else: message(9) is "m109", from the user because 9 is odd, and
// dated t0 + 9s. Adding 100 keeps ids at three digits, so their text order matches their number
// order for the counts used here.
ConversationMessage message(int n, std::string text = "", std::optional<DeliveryStatus> delivery = std::nullopt,
                            std::string agent = "claude", std::string sessionID = "s-1") {
  // Empty text stands for the default wording, so this helper cannot make a message without text.
  if (text.empty()) text = "message " + std::to_string(n);
  return ConversationMessage("m" + std::to_string(100 + n), std::move(agent), std::move(sessionID),
                             n % 2 ? Role::user : Role::assistant, std::move(text), t0 + std::chrono::seconds(n),
                             std::nullopt, std::nullopt, std::move(delivery));
}

// Messages fall on t0 + 1s onwards while the conversation itself is dated t0 + 100s, later than
// the last of them in these tests. The given text is repeated in every message, which makes the
// encoded size easy to steer.
Conversation conversation(int messages, std::string agent = "claude", std::string text = "") {
  std::vector<ConversationMessage> list;
  for (int n = 1; n <= messages; ++n) list.push_back(message(n, text, std::nullopt, agent));
  return Conversation(agent, "s-1", "Fix the build", "/Users/me/app", t0 + 100s, std::move(list), true);
}

const std::vector<SealingKey> keys = {sealingKey(1), sealingKey(2), sealingKey(3)};

std::vector<std::string> ids(const Conversation& c) {
  std::vector<std::string> out;
  for (const auto& m : c.messages) out.push_back(m.id());
  return out;
}

TEST(SealedConversation, SessionHashAndAssociatedData) {
  // The hash is part of record names and of the associated data, so a different result would leave
  // existing records unfound and their contents unopenable.
  EXPECT_EQ(MessageSchema::sessionHash("claude", "s-1"), "a3f194d61ea29ef0f041c6da");
  EXPECT_NE(MessageSchema::sessionHash("claude", "s-2"), MessageSchema::sessionHash("claude", "s-1"));
  EXPECT_NE(MessageSchema::sessionHash("claud", "e|s-1"), std::string()) << "checks neither argument";
  // The purpose is the last argument but comes second in the text, right after the version.
  EXPECT_EQ(text(SealedConversation::aad("K", "M", "H", "message")), "velmo-v1|message|K|M|H");
}

TEST(SealedConversation, OpensForEachOfItsKeysAndNoOther) {
  const auto c = conversation(3);
  const std::string hash = MessageSchema::sessionHash("claude", "s-1");
  // Keys are handed over in falling order and with one repeated, so the checks below prove that
  // sealing sorts them and drops duplicates.
  auto descending = keys;
  std::sort(descending.begin(), descending.end(), [](const auto& a, const auto& b) { return a.keyID() > b.keyID(); });
  descending.push_back(descending.front());
  const auto sealed = SealedConversation::seal(c, mac, descending, "message");

  // One entry per key id, ascending, in the form the bridge's listing reads.
  const auto entries = SealedArray::entries(sealed);
  ASSERT_TRUE(entries);
  // Four keys went in, one of them twice, so three entries come out.
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_TRUE(std::is_sorted(entries->begin(), entries->end(), [](const auto& a, const auto& b) { return a.k < b.k; }));
  EXPECT_EQ(SealedAlert::keyIDs(sealed), (std::set<std::string>{keys[0].keyID(), keys[1].keyID(), keys[2].keyID()}));

  for (const auto& k : keys) EXPECT_EQ(SealedConversation::open(sealed, mac, hash, k.key(), "message"), c) << k;
  const std::string otherHash = MessageSchema::sessionHash("claude", "s-2");
  // Each row changes one input and keeps the rest right. A foreign key finds no entry, while a
  // wrong purpose, Mac id or hash alters the associated data and fails authentication; all four
  // report the same code.
  const struct {
    const char* name;
    std::string_view macID, sessionHash, purpose;
    std::vector<std::uint8_t> key;
  } wrong[] = {
      {"key it was not sealed for", mac, hash, "message", key(4)},
      {"other purpose", mac, hash, "msgstatus", key(1)},
      {"other Mac", "ffffffff", hash, "message", key(1)},
      {"other session hash", mac, otherHash, "message", key(1)},
  };
  for (const auto& w : wrong) {
    EXPECT_EQ(failure([&] { SealedConversation::open(sealed, w.macID, w.sessionHash, w.key, w.purpose); }),
              Code::undecryptable)
        << w.name;
  }

  // Fresh nonces: two seals differ and both open.
  const auto again = SealedConversation::seal(c, mac, keys, "message");
  EXPECT_NE(again, sealed);
  EXPECT_EQ(SealedConversation::open(again, mac, hash, key(2), "message"), c);

  // With no keys there is nothing to seal for, and the result is an empty list, not an error.
  EXPECT_EQ(text(SealedConversation::seal(c, mac, {}, "message")), "[]");
}

TEST(SealedConversation, OpeningFailures) {
  const auto k = sealingKey(1);
  const std::string hash = MessageSchema::sessionHash("claude", "s-1");
  // Builds the listing by hand with one entry, the box under b and the key id under k, so a test
  // can plant any box.
  const auto entry = [&](const std::string& b) {
    return bytes(R"([{"b":")" + b + R"(","k":")" + k.keyID() + R"("}])");
  };
  // A box under the right associated data around any plaintext, as a careless writer might make.
  const auto boxed = [&](const std::string& plaintext) {
    // The box opens correctly, which moves the failure to the step after decryption, where the
    // content is decoded and checked.
    return entry(Base64::encode(
        Sealed::seal(bytes(plaintext), k.key(), SealedConversation::aad(k.keyID(), mac, hash, "message"))));
  };
  // A valid conversation whose session id does not match the hash it is opened under.
  const auto otherSession = Conversation("claude", "s-2", std::nullopt, std::nullopt, t0, {message(1)}, false);

  // The code tells where opening stopped: malformed for a listing or content that cannot be used,
  // undecryptable when there is no entry for the key or its box does not open.
  const struct {
    const char* name;
    std::vector<std::uint8_t> sealed;
    Code code;
  } cases[] = {
      {"not JSON", bytes("nope"), Code::malformed},
      {"not an array of entries", bytes(R"([{"k":"x"}])"), Code::malformed},
      {"no entry for the key", bytes(R"([{"b":"AAAA","k":"0000000000000000"}])"), Code::undecryptable},
      {"box not base64", entry("!!!!"), Code::undecryptable},
      {"plaintext not a conversation", boxed(R"({"agent":"claude"})"), Code::malformed},
      {"conversation of another session", boxed(VelmoJSON::encode(otherSession.toJSON())), Code::malformed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure([&] { SealedConversation::open(c.sealed, mac, hash, k.key(), "message"); }), c.code) << c.name;
  }
}

TEST(ConversationSchemas, RecordNames) {
  const std::string hash = MessageSchema::sessionHash("claude", "s-1");
  const std::string rest = std::string(mac) + "." + hash;
  EXPECT_EQ(MessageSchema::recordName(mac, "claude", "s-1"), "msg." + rest);
  EXPECT_EQ(StatusSchema::recordName(mac, "claude", "s-1"), "mst." + rest);
  EXPECT_EQ(SnapshotSchema::recordName(mac, "claude", "s-1"), "cnv." + rest);
  // Four characters of prefix, 8 of Mac id, a dot and 24 of hash add up to 37.
  EXPECT_EQ(MessageSchema::recordName(mac, "claude", "s-1")->size(), 37u);
  // One digit short, one too many, and one capital letter: each gives no name at all.
  for (const char* badMac : {"0a1b2c3", "0a1b2c3d4", "0a1B2c3d"}) {
    EXPECT_EQ(MessageSchema::recordName(badMac, "claude", "s-1"), std::nullopt) << badMac;
    EXPECT_EQ(StatusSchema::recordName(badMac, "claude", "s-1"), std::nullopt) << badMac;
    EXPECT_EQ(SnapshotSchema::recordName(badMac, "claude", "s-1"), std::nullopt) << badMac;
  }

  // Each kind parses only its own names.
  const ConversationRecordName parsed{std::string(mac), hash};
  using Parse = std::optional<ConversationRecordName> (*)(std::string_view);
  // Function pointers let one loop run every parser against every prefix, so a name of one kind
  // must be refused by the other two.
  const std::pair<std::string, Parse> kinds[] = {
      {"msg.", &MessageSchema::parse}, {"mst.", &StatusSchema::parse}, {"cnv.", &SnapshotSchema::parse}};
  for (const auto& [prefix, parse] : kinds) {
    for (const auto& [otherPrefix, ignored] : kinds) {
      EXPECT_EQ(parse(otherPrefix + rest), prefix == otherPrefix ? std::optional(parsed) : std::nullopt)
          << prefix << " reading " << otherPrefix;
    }
    // Parsing has to match the whole name. The rows add a part or a trailing dot, make the hash
    // one digit short or long, use capitals in either part, empty the Mac id, stop after the
    // prefix and use a foreign prefix.
    for (const std::string& bad : std::vector<std::string>{
             prefix + rest + ".x", prefix + rest + ".", prefix + std::string(mac) + "." + hash.substr(1),
             prefix + std::string(mac) + "." + hash + "0", prefix + std::string(mac) + ".A3F194D61EA29EF0F041C6DA",
             prefix + "0A1B2C3D." + hash, prefix + "." + hash, prefix, "req." + rest}) {
      EXPECT_EQ(parse(bad), std::nullopt) << bad;
    }
  }
  // These fields can be read without a key; the sealed one is the only field missing from this
  // set.
  EXPECT_EQ(MessageSchema::Field::clear(), (std::set<std::string_view>{"agent", "kind", "createdAt"}));
  EXPECT_EQ(MessageSchema::Field::all(), (std::set<std::string_view>{"agent", "kind", "createdAt", "sealed"}));
}

TEST(ConversationRecords, FieldsAndSealedCopyOfEachKind) {
  auto c = conversation(12);
  // A delivery move among the newest five dates the status record; a later one among the
  // older messages, which the record does not carry, does not.
  c.messages[9].delivery = DeliveryStatus(DeliveryStatus::State::delivered, t0 + 200s);
  // Index 2 is m103, outside the newest five, m108 to m112. The snapshot carries all twelve
  // messages and so takes this date, t0 + 300s, while the status record stops at t0 + 200s.
  c.messages[2].delivery = DeliveryStatus(DeliveryStatus::State::delivered, t0 + 300s);
  const std::string hash = MessageSchema::sessionHash("claude", "s-1");
  const std::set<std::string> allKeyIDs{keys[0].keyID(), keys[1].keyID(), keys[2].keyID()};

  // The message record ignores both delivery moves and keeps the conversation's own date, t0 +
  // 100s.
  const struct {
    const char* name;
    std::optional<AlertRecord> record;
    std::string prefix, kind;
    Date createdAt;
    Conversation sealedCopy;
  } cases[] = {
      {"message", AlertRecord::conversation(c, keys, mac), "msg.", "message", t0 + 100s, c.latest(5)},
      {"status", AlertRecord::status(c, keys, mac), "mst.", "msgstatus", t0 + 200s, c.latest(5)},
      {"snapshot", AlertRecord::snapshot(c, keys, mac), "cnv.", "convsnap", t0 + 300s, c},
  };
  for (const auto& k : cases) {
    ASSERT_TRUE(k.record) << k.name;
    EXPECT_EQ(k.record->name(), k.prefix + std::string(mac) + "." + hash) << k.name;
    EXPECT_EQ(k.record->keyIDs(), allKeyIDs) << k.name;
    const auto& fields = k.record->fields();
    // An exact count makes sure that no further field is written in the clear.
    ASSERT_EQ(fields.size(), 4u) << k.name;
    EXPECT_EQ(fields.at("agent"), AlertFieldValue::string("claude")) << k.name;
    EXPECT_EQ(fields.at("kind"), AlertFieldValue::string(k.kind)) << k.name;
    EXPECT_EQ(fields.at("createdAt"), AlertFieldValue::date(k.createdAt)) << k.name;
    const auto& sealed = *fields.at("sealed").asBytes();
    for (const auto& key : keys) {
      // Each key must open the same copy, and the kind field doubles as the purpose it was sealed
      // under.
      EXPECT_EQ(SealedConversation::open(sealed, mac, hash, key.key(), k.kind), k.sealedCopy) << k.name;
    }
    // Sealed for its own purpose only.
    for (const std::string_view purpose : {"message", "msgstatus", "convsnap"}) {
      // Its own purpose is skipped because that one has to open, as checked above.
      if (purpose == k.kind) continue;
      EXPECT_EQ(failure([&] { SealedConversation::open(sealed, mac, hash, key(1), purpose); }), Code::undecryptable)
          << k.name << " as " << purpose;
    }
  }
  EXPECT_EQ(ids(c.latest(5)), (std::vector<std::string>{"m108", "m109", "m110", "m111", "m112"}));
}

TEST(ConversationRecords, OnlyReadableConversationsWithMessages) {
  using Builder = std::optional<AlertRecord> (*)(const Conversation&, std::span<const SealingKey>, std::string_view);
  const std::pair<const char*, Builder> builders[] = {
      {"message", &AlertRecord::conversation}, {"status", &AlertRecord::status}, {"snapshot", &AlertRecord::snapshot}};
  // Every row runs through all three builders, so they must agree on which agents are readable, on
  // needing at least one message and on the form of the Mac id.
  const struct {
    const char* name;
    Conversation conversation;
    std::string_view macID;
    bool built;
  } cases[] = {
      {"gemini is readable", conversation(2, "gemini"), mac, true},
      {"cursor is readable", conversation(2, "cursor"), mac, true},
      {"copilot is not", conversation(2, "copilot"), mac, false},
      {"no messages", conversation(0), mac, false},
      {"invalid Mac id", conversation(2), "0A1B2C3D", false},
  };
  for (const auto& [kind, build] : builders) {
    for (const auto& c : cases) {
      EXPECT_EQ(build(c.conversation, keys, c.macID).has_value(), c.built) << kind << ": " << c.name;
    }
    // No phone paired: a record all the same, sealed for nobody.
    const auto unpaired = build(conversation(2), {}, mac);
    // Asserted, not merely expected, because the record is dereferenced right after.
    ASSERT_TRUE(unpaired) << kind;
    EXPECT_TRUE(unpaired->keyIDs().empty()) << kind;
    EXPECT_EQ(text(*unpaired->fields().at("sealed").asBytes()), "[]") << kind;
  }
}

TEST(ConversationSnapshot, CutsByCountThenBySize) {
  // Short messages: only the count limit applies.
  const auto shortOnes = conversation(40).forSnapshot(30, 64000);
  // Of 40 messages the newest 30 stay, so the oldest one kept is number 11, or m111.
  ASSERT_EQ(shortOnes.messages.size(), 30u);
  EXPECT_EQ(shortOnes.messages.front().id(), "m111");
  EXPECT_EQ(shortOnes.messages.back().id(), "m140");
  EXPECT_EQ(shortOnes.title, "Fix the build");

  // 30 messages of 4,000 characters: 123,460 bytes of JSON. The first pass drops
  // trunc(59,460 / 123,460 * 30) = 14 messages, leaving 65,913 bytes; the second drops its
  // minimum of one, and 15 messages (61,805 bytes) fit.
  const auto full = conversation(30, "claude", repeat("x", 4000));
  const auto trimmed = full.forSnapshot(30, 64000);
  ASSERT_EQ(trimmed.messages.size(), 15u);
  EXPECT_EQ(trimmed.messages.front().id(), "m116");
  EXPECT_EQ(trimmed.messages.back().id(), "m130");
  EXPECT_LE(VelmoJSON::encode(trimmed.toJSON()).size(), 64000u);
  // Sixteen messages are still too large, so 15 is the most that fits and the passes did not cut
  // too deep.
  EXPECT_GT(VelmoJSON::encode(full.latest(16).toJSON()).size(), 64000u);

  // Never below one message, however large.
  const auto huge = conversation(3, "claude", repeat("y", 70000));
  // Each message alone exceeds the limit, so trimming goes down to the newest one and stops there.
  // A negative limit behaves the same way and must not disturb the arithmetic.
  EXPECT_EQ(ids(huge.forSnapshot(30, 64000)), std::vector<std::string>{"m103"});
  EXPECT_EQ(ids(huge.forSnapshot(30, -1)), std::vector<std::string>{"m103"});
  EXPECT_EQ(ids(conversation(1, "claude", repeat("y", 70000)).forSnapshot(30, 10)), std::vector<std::string>{"m101"});

  // The floor of one message applies to the size limit only; a count of zero or less leaves an
  // empty list.
  EXPECT_TRUE(conversation(5).forSnapshot(0, 64000).messages.empty());
  EXPECT_TRUE(conversation(5).forSnapshot(-3, 64000).messages.empty());
}

TEST(ConversationMerging, FresherCopyWinsAndNoMessageIsLost) {
  auto mine = conversation(0);
  mine.title = "Mine";
  // Message 2 is in both copies with a different delivery state, which shows whose version the
  // merge keeps.
  mine.messages = {message(1), message(2, "", DeliveryStatus(DeliveryStatus::State::queued, t0 + 2s))};
  auto theirs = mine;
  theirs.title = "Theirs";
  theirs.updatedAt = t0 + 50s;  // older update, but the same freshness through the activity
  theirs.activity = SessionActivity{SessionActivity::State::done, t0 + 100s};
  theirs.messages = {message(2, "", DeliveryStatus(DeliveryStatus::State::delivered, t0 + 3s)), message(3)};
  // Two messages of one second: ordered by id.
  auto sameSecond = ConversationMessage("m000", "claude", "s-1", Role::user, "early id", t0 + 3s);
  // Appended after message 3, so the list is out of order and the merge has to sort it.
  theirs.messages.push_back(sameSecond);

  // The tie is a precondition of the next checks; were the freshness to differ, they would test
  // the other case.
  ASSERT_EQ(mine.freshness(), theirs.freshness());
  const auto tie = mine.merging(theirs);
  // On a tie the receiver is the base: its title stays, and the other copy's activity is not taken
  // over.
  EXPECT_EQ(tie.title, "Mine");
  EXPECT_EQ(tie.activity, std::nullopt);
  // Messages are ordered by date and then by id: m101 at 1s, m102 at 2s, then m000 and m103, both
  // at 3s.
  EXPECT_EQ(ids(tie), (std::vector<std::string>{"m101", "m102", "m000", "m103"}));
  EXPECT_EQ(tie.messages[1].delivery->state(), DeliveryStatus::State::queued);  // the base's version
  EXPECT_EQ(tie.updatedAt, t0 + 100s);

  // A later listening time alone raises the freshness, although updatedAt is still the older one.
  theirs.listeningAt = t0 + 500s;  // now fresher
  const auto fresher = mine.merging(theirs);
  EXPECT_EQ(fresher.title, "Theirs");
  EXPECT_EQ(fresher.listeningAt, t0 + 500s);
  EXPECT_EQ(ids(fresher), (std::vector<std::string>{"m101", "m102", "m000", "m103"}));
  // With the other copy as base, its version of the shared message wins too.
  EXPECT_EQ(fresher.messages[1].delivery->state(), DeliveryStatus::State::delivered);
  // The base is dated t0 + 50s, yet the result keeps the later date of the two, so merging never
  // moves updatedAt back.
  EXPECT_EQ(fresher.updatedAt, t0 + 100s);

  // Being fresher does not help a copy with another session id or another agent: both must match,
  // or the receiver comes back unchanged.
  const auto stranger = Conversation("claude", "s-2", "Other", std::nullopt, t0 + 900s, {message(9)}, false);
  EXPECT_EQ(mine.merging(stranger), mine);
  const auto otherAgent = Conversation("codex", "s-1", "Other", std::nullopt, t0 + 900s, {message(9)}, false);
  EXPECT_EQ(mine.merging(otherAgent), mine);
}

}  // namespace
}  // namespace velmo
