/*
 * Feeds reply records to ReplyGate::evaluate and compares the one decision that comes back: an
 * action to take, a record that is not for this Mac, or a drop with its reason. The fixture
 * supplies the stored keys and the open requests through callbacks, counts how often each is
 * asked, and owns the memory of accepted time-checked records that evaluate updates. Records come
 * from the ReplyRecord makers where these agree to write them, and are otherwise sealed by hand,
 * so that each test case departs from a valid record in a chosen place.
 */
#include "VelmoBridgeCore/Replies/ReplyGate.h"
#include "VelmoShared/Cloud/ReplyRecord.h"
#include "VelmoShared/Cloud/ReplySchema.h"
#include "VelmoShared/Conversations/ForgetPayload.h"
#include "VelmoShared/LiveActivity/LiveTokensPayload.h"
#include "VelmoShared/Pairing/PairingLink.h"
#include "VelmoShared/Sealing/SealedReply.h"
#include "tests/Support/SampleRequest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace velmo {
namespace {

using testing::sampleRequest;

using namespace std::chrono_literals;
using Decision = ReplyGate::Decision;
using Reason = ReplyGate::DropReason;
using Bytes = Sealed::Bytes;

constexpr std::string_view mac = "0a1b2c3d";
constexpr std::string_view otherMac = "9f8e7d6c";
constexpr std::int64_t nowTS = 1'766'000'000;
// The gate is given this fixed time instead of the real one, so ages such as 180 s and 181 s fall
// exactly on either side of a limit. It must stay the same moment as nowTS, which the payloads
// carry in seconds.
const Date now = Date(std::chrono::seconds(nowTS));

Bytes filled(std::size_t size, std::uint8_t byte) { return Bytes(size, byte); }

// A distinct valid rid per number.
std::string rid(unsigned number) {
  // Room for 32 hex digits and the closing zero. The number is padded on the left, so rid(1000)
  // ends in 3e8 after 29 zeros.
  char text[33];
  std::snprintf(text, sizeof text, "%032x", number);
  return text;
}

// A JPEG as far as the attachment rules look: its marker, then filler.
Bytes jpeg(std::size_t size) {
  Bytes image(size, 0x42);
  // Needs a size of at least 3, as these writes are not range-checked.
  image[0] = 0xFF, image[1] = 0xD8, image[2] = 0xFF;
  return image;
}

std::string repeated(std::string_view text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

// A record name of this Mac or another, unchecked.
std::string nameOf(std::string_view macID, std::string_view slot, std::string_view rid) {
  // A slot that itself contains a dot gives the name one part too many; the malformed-name case
  // relies on that.
  return "ans." + std::string(macID) + "." + std::string(slot) + "." + std::string(rid);
}

// Key id and box stay as they were, so the box is still sealed for the slot of the old name. A new
// slot makes it fail to open, while a new rid alone lets it open and then disagree with its name.
ReplyRecord renamed(const ReplyRecord& record, std::string name) {
  return ReplyRecord(std::move(name), record.keyID(), record.sealed());
}
// The box is not sealed again, so naming another stored key leads to a box that this key cannot
// open.
ReplyRecord withKeyID(const ReplyRecord& record, std::optional<std::string> keyID) {
  return ReplyRecord(record.name(), std::move(keyID), record.sealed());
}
ReplyRecord withSealed(const ReplyRecord& record, std::optional<Bytes> sealed) {
  return ReplyRecord(record.name(), record.keyID(), std::move(sealed));
}

LiveTokens tokens() {
  LiveTokens tokens;
  tokens.activity = std::string(64, 'a');
  tokens.activityID = "activity-1";
  // The same moment as nowTS, but in milliseconds.
  tokens.updatedAt = 1'766'000'000'000;
  return tokens;
}

// Whatever is not passed stays unset. An answer with a text and no decision is therefore possible,
// and so is one with neither, which the gate must refuse.
VelmoAnswer answer(std::optional<VelmoAnswer::Decision> decision, std::optional<std::string> text = std::nullopt,
                   std::optional<std::string> note = std::nullopt) {
  VelmoAnswer answer;
  answer.decision = decision;
  answer.text = std::move(text);
  answer.note = std::move(note);
  return answer;
}

// Holds what the gate asks its caller for. GoogleTest builds a new fixture for each test, so
// stored keys, requests, counters and the replay memory do not carry over from one test to the
// next.
class ReplyGateTest : public ::testing::Test {
 protected:
  ReplyGateTest() {
    storedKeys[keyID] = key;
    storedKeys[otherKeyID] = otherKey;
    // The lookup does find this key and the next, so the gate is handed bytes and must still
    // answer unknownKey. This one has 31 bytes where the usable keys have 32.
    storedKeys[shortKeyID] = filled(31, 0x33);
    storedKeys[foreignKeyID] = key;  // a key stored under an id that is not its own

    requests["perm01"] = request("perm01", VelmoRequest::Kind::permission);
    VelmoRequest test = request("test01", VelmoRequest::Kind::test);
    // Binds the request to the phone that holds `key`: its ack is applied, while the same ack
    // sealed with otherKey is an invalid answer.
    test.target = keyID;
    requests["test01"] = test;
    VelmoRequest demo = request("demo01", VelmoRequest::Kind::test);
    demo.target = keyID;
    // The card is what admits demo decisions. test01 is of the same kind but has no card, so
    // demo_deny to it is refused.
    demo.demo = DemoCard{"claude"};
    requests["demo01"] = demo;
  }

  static VelmoRequest request(std::string id, VelmoRequest::Kind kind) {
    return sampleRequest({.id = std::move(id), .kind = kind, .createdAt = now});
  }

  // Uses the fixture's own memory, so judging the same record twice in one test makes the second a
  // replay. Pass a memory of your own where cases must not affect each other.
  Decision judge(const ReplyRecord& record) { return judge(record, seen); }
  Decision judge(const ReplyRecord& record, ReplyGate::Seen& memory) {
    return ReplyGate::evaluate(
        record, mac,
        [&](std::string_view id) -> std::optional<Bytes> {
          // Counted before the search, so asking for an id that is not stored counts too.
          ++keyCalls;
          const auto found = storedKeys.find(std::string(id));
          if (found == storedKeys.end()) return std::nullopt;
          return found->second;
        },
        now, memory,
        [&](std::string_view id) -> std::optional<VelmoRequest> {
          // Also counted when nothing is found. An unknown request does not settle the matter:
          // allow to gone01 is still applied, while ack to it is refused.
          ++requestCalls;
          const auto found = requests.find(std::string(id));
          if (found == requests.end()) return std::nullopt;
          return found->second;
        });
  }

  // The phone's answer to `requestID`, sealed `age` ago.
  ReplyRecord answerRecord(std::string_view requestID, const VelmoAnswer& reply, std::chrono::seconds age = 0s,
                           const Bytes& by = {}) const {
    // An empty `by` selects the fixture's key. The maker's optional is dereferenced without a
    // check, so pass only answers that it agrees to write.
    return *ReplyRecord::make(mac, requestID, reply, by.empty() ? key : by, now - age, rid(1));
  }
  // An answer whose payload differs from what the maker would write: its own id or rid.
  ReplyRecord answerPayload(std::string_view nameRequestID, ReplyPayload payload) const {
    // The name and the seal both use nameRequestID, so the box opens and the gate gets as far as
    // comparing the payload's own id and rid.
    return ReplyRecord(*ReplySchema::recordName(mac, nameRequestID, rid(1)), keyID,
                       SealedReply::seal(payload, mac, key, nameRequestID));
  }
  ReplyRecord sendRecord(std::string text, std::chrono::seconds age = 0s) const {
    // A negative age seals the message in the future, as in the cases of 180 s and 181 s ahead.
    return *ReplyRecord::makeSend(mac, "claude", "session-1", text, key, now - age, rid(2));
  }
  // The decision on sendRecord(text, age).
  static Decision sent(std::string text, std::chrono::seconds age = 0s) {
    // The decision carries the whole payload, so text, time and rid must equal those in
    // sendRecord. For an age of 180 s the time is 1,766,000,000 - 180 = 1,765,999,820.
    return Decision::send(SendPayload("claude", "session-1", std::move(text), nowTS - age.count(), rid(2)));
  }
  // A payload that the makers refuse to write, sealed under its own slot.
  template <typename Payload>
  ReplyRecord sealedPayload(const Payload& payload) const {
    // Name and seal take the slot from the payload type, and the name takes the payload's rid.
    // Everything around the content agrees, so a refusal comes from the content itself.
    return ReplyRecord(*ReplySchema::recordName(mac, Payload::requestSlot, payload.rid), keyID,
                       payload.seal(mac, key));
  }
  ReplyRecord forgetRecord(std::chrono::seconds age) const {
    return *ReplyRecord::makeForget(mac, "claude", "session-1", key, now - age, rid(3));
  }

  const Bytes key = filled(32, 0x11);
  const Bytes otherKey = filled(32, 0x22);
  // Must be declared after the keys: members are initialized in the order of their declaration,
  // and this id is computed from the bytes of `key`.
  const std::string keyID = PairingLink::keyID(key);
  const std::string otherKeyID = PairingLink::keyID(otherKey);
  const std::string shortKeyID = "00000000000000aa";
  const std::string foreignKeyID = "00000000000000bb";
  std::map<std::string, Bytes> storedKeys;
  std::map<std::string, VelmoRequest> requests;
  // The argument is the number of keys it can hold before the oldest one gives way.
  ReplyGate::Seen seen{ReplyGate::replayMemory};
  int keyCalls = 0;
  int requestCalls = 0;
};

TEST_F(ReplyGateTest, JudgesEachRecordIntoOneDecision) {
  using D = VelmoAnswer::Decision;
  const ReplyRecord send = sendRecord("hello");
  const std::vector<Bytes> oneImage{jpeg(1000)};
  // The image parts come first and the message that lists them comes last, which is why the rows
  // use front() as a part and back() as the message. The text is only spaces; the image is what
  // makes the message acceptable.
  const auto withImage = *ReplyRecord::makeSendRecords(mac, "claude", "session-1", "   ", oneImage, key, now, rid(4));
  const ImagePart chunk(rid(5), rid(4), nowTS, filled(ImagePart::chunkBytes, 7));
  SendPayload sixImages("claude", "session-1", "look", nowTS, rid(6));
  sixImages.images.emplace();
  // Each image gets a part of its own, rid(100) to rid(105), so the number of images is the only
  // thing wrong here.
  for (unsigned i = 0; i < 6; ++i) {
    sixImages.images->push_back(ImageManifest{{rid(100 + i)}, 10, std::string(64, 'a')});
  }
  SendPayload sharedPart("claude", "session-1", "look", nowTS, rid(6));
  const ImageManifest manifest{{rid(100)}, 10, std::string(64, 'a')};
  // Two images are not too many; this message is refused because both name the part rid(100).
  sharedPart.images = std::vector{manifest, manifest};
  const ReplyRecord start = *ReplyRecord::makeStart(mac, "claude", "/home/dev/app", "fix the tests", key, now, rid(7));
  const ReplyRecord live = *ReplyRecord::makeLiveTokens(mac, tokens(), key, now, rid(8));
  LiveTokens badTokens = tokens();
  badTokens.activity = "ABC";
  // This older form has no Mac id in it, so the name alone cannot tell whose record it is. The key
  // id decides: with an unknown key the record is not ours, with a key we hold it is dropped as
  // legacy.
  const std::string oldName = "ans.perm01." + rid(1);

  struct Row {
    const char* what;
    ReplyRecord record;
    Decision expected;
  };
  // Accepted records come first, then refusals grouped by result: name, key, box, id, time, rid
  // and content. Limits are tested on both sides: 180 s passes and 181 s is stale, whether behind
  // or ahead. A forget may be much older, as six days pass and eight do not, but it gets no more
  // room ahead than the others. Put a new row beside its group, and let it break one rule only, or
  // the expected reason may hide behind an earlier check.
  const std::vector<Row> rows = {
      {"allow to a permission request", answerRecord("perm01", answer(D::allow)),
       Decision::apply("perm01", answer(D::allow))},
      {"a text-only answer", answerRecord("perm01", answer(std::nullopt, "use main")),
       Decision::apply("perm01", answer(std::nullopt, "use main"))},
      {"allow to a request the caller does not know", answerRecord("gone01", answer(D::allow)),
       Decision::apply("gone01", answer(D::allow))},
      {"ack from the test request's phone", answerRecord("test01", answer(D::ack)),
       Decision::apply("test01", answer(D::ack))},
      {"demo_allow to a demo card", answerRecord("demo01", answer(D::demoAllow)),
       Decision::apply("demo01", answer(D::demoAllow))},
      {"a message", send, sent("hello")},
      {"a message of 4000 characters", sendRecord(std::string(4000, 'x')), sent(std::string(4000, 'x'))},
      {"a message of 4000 characters of three bytes each", sendRecord(repeated("e\u0301", 4000)),
       sent(repeated("e\u0301", 4000))},
      {"an answer of 4000 characters", answerRecord("perm01", answer(D::deny, repeated("e\u0301", 4000))),
       Decision::apply("perm01", answer(D::deny, repeated("e\u0301", 4000)))},
      {"three spaces with one image", withImage.back(),
       Decision::send(SendPayload::open(*withImage.back().sealed(), mac, key))},
      {"a chunk of 600,000 bytes", sealedPayload(chunk), Decision::part(chunk)},
      {"a chunk as the maker writes it", withImage.front(),
       Decision::part(ImagePart::open(*withImage.front().sealed(), mac, key))},
      {"live tokens", live, Decision::liveTokens(keyID, tokens())},
      {"a start", start, Decision::start(StartPayload::open(*start.sealed(), mac, key))},
      {"a forget", forgetRecord(0s), Decision::forget("claude", "session-1")},
      {"a message 180 s old", sendRecord("hi", 180s), sent("hi", 180s)},
      {"a message 180 s ahead", sendRecord("hi", -180s), sent("hi", -180s)},
      {"a forget six days old", forgetRecord(std::chrono::days(6)), Decision::forget("claude", "session-1")},
      {"another Mac's record", renamed(send, nameOf(otherMac, "msgsend", rid(2))), Decision::notMine()},
      {"an old name with an unknown key", withKeyID(renamed(send, oldName), "00000000000000cc"), Decision::notMine()},
      {"an old name with our key", renamed(send, oldName), Decision::drop(Reason::legacy)},
      {"four parts after the prefix", renamed(send, nameOf(mac, "msgsend.x", rid(2))),
       Decision::drop(Reason::malformedName)},
      {"a rid of 31 characters", renamed(send, nameOf(mac, "msgsend", rid(2).substr(1))),
       Decision::drop(Reason::malformedName)},
      {"no key id", withKeyID(send, std::nullopt), Decision::drop(Reason::unknownKey)},
      {"a key id of 15 characters", withKeyID(send, keyID.substr(1)), Decision::drop(Reason::unknownKey)},
      {"a key id without a key", withKeyID(send, "00000000000000cc"), Decision::drop(Reason::unknownKey)},
      {"a stored key of 31 bytes", withKeyID(send, shortKeyID), Decision::drop(Reason::unknownKey)},
      {"a stored key of another id", withKeyID(send, foreignKeyID), Decision::drop(Reason::unknownKey)},
      {"no sealed field", withSealed(send, std::nullopt), Decision::drop(Reason::undecryptable)},
      {"an answer without a sealed field", withSealed(answerRecord("perm01", answer(D::allow)), std::nullopt),
       Decision::drop(Reason::undecryptable)},
      {"a msgsend record sealed under msgpart",
       renamed(withImage.front(), nameOf(mac, "msgsend", ImagePart::open(*withImage.front().sealed(), mac, key).rid)),
       Decision::drop(Reason::undecryptable)},
      {"a box of another key", withKeyID(send, otherKeyID), Decision::drop(Reason::undecryptable)},
      {"an answer sealed for another request", renamed(answerRecord("perm01", answer(D::allow)),
                                                      nameOf(mac, "test01", rid(1))),
       Decision::drop(Reason::undecryptable)},
      {"a damaged box", withSealed(send, filled(40, 9)), Decision::drop(Reason::undecryptable)},
      {"a message under another rid", renamed(send, nameOf(mac, "msgsend", rid(99))),
       Decision::drop(Reason::idMismatch)},
      {"an answer naming another request",
       answerPayload("perm01", ReplyPayload{"test01", answer(D::allow), nowTS, rid(1)}),
       Decision::drop(Reason::idMismatch)},
      {"a message 181 s old", sendRecord("hi", 181s), Decision::drop(Reason::stale)},
      {"a message 181 s ahead", sendRecord("hi", -181s), Decision::drop(Reason::stale)},
      {"an answer 181 s old", answerRecord("perm01", answer(D::allow), 181s), Decision::drop(Reason::stale)},
      {"a forget eight days old", forgetRecord(std::chrono::days(8)), Decision::drop(Reason::stale)},
      {"a forget 181 s ahead", forgetRecord(-181s), Decision::drop(Reason::stale)},
      {"an answer with an empty rid",
       answerPayload("perm01", ReplyPayload{"perm01", answer(D::allow), nowTS, ""}),
       Decision::drop(Reason::replayed)},
      {"an answer with a rid of 65 bytes",
       answerPayload("perm01", ReplyPayload{"perm01", answer(D::allow), nowTS, std::string(65, 'r')}),
       Decision::drop(Reason::replayed)},
      {"a message of 4001 characters", sendRecord(std::string(4000, 'x') + "\u00e9"),
       Decision::drop(Reason::invalidAnswer)},
      {"three spaces without an image", sendRecord("   "), Decision::drop(Reason::invalidAnswer)},
      {"six images", sealedPayload(sixImages), Decision::drop(Reason::invalidAnswer)},
      {"two manifests that share a part", sealedPayload(sharedPart), Decision::drop(Reason::invalidAnswer)},
      {"a message to an agent that takes none",
       *ReplyRecord::makeSend(mac, "gemini", "session-1", "hi", key, now, rid(2)),
       Decision::drop(Reason::invalidAnswer)},
      {"a chunk of 0 bytes", sealedPayload(ImagePart(rid(5), rid(4), nowTS, {})),
       Decision::drop(Reason::invalidAnswer)},
      {"a chunk of 600,001 bytes",
       sealedPayload(ImagePart(rid(5), rid(4), nowTS, filled(ImagePart::chunkBytes + 1, 7))),
       Decision::drop(Reason::invalidAnswer)},
      {"a chunk of no valid message", sealedPayload(ImagePart(rid(5), "4", nowTS, filled(10, 7))),
       Decision::drop(Reason::invalidAnswer)},
      {"tokens that are not well formed", sealedPayload(LiveTokensPayload(badTokens, nowTS, rid(8))),
       Decision::drop(Reason::invalidAnswer)},
      {"a start in no plausible folder",
       sealedPayload(StartPayload("claude", "relative/path", "go", nowTS, rid(7))),
       Decision::drop(Reason::invalidAnswer)},
      {"a forget of an unreadable agent", sealedPayload(ForgetPayload("nobody", "session-1", nowTS, rid(3))),
       Decision::drop(Reason::invalidAnswer)},
      {"ack with text ok", answerRecord("test01", answer(D::ack, "ok")), Decision::drop(Reason::invalidAnswer)},
      {"ack from another key", answerRecord("test01", answer(D::ack), 0s, otherKey),
       Decision::drop(Reason::invalidAnswer)},
      {"ack to a permission request", answerRecord("perm01", answer(D::ack)), Decision::drop(Reason::invalidAnswer)},
      {"ack to an unknown request", answerRecord("gone01", answer(D::ack)), Decision::drop(Reason::invalidAnswer)},
      {"allow to a test request", answerRecord("test01", answer(D::allow)), Decision::drop(Reason::invalidAnswer)},
      {"a text to a test request", answerRecord("test01", answer(std::nullopt, "hi")),
       Decision::drop(Reason::invalidAnswer)},
      {"demo_deny to a test request without a card", answerRecord("test01", answer(D::demoDeny)),
       Decision::drop(Reason::invalidAnswer)},
      {"demo_allow with a note", answerRecord("demo01", answer(D::demoAllow, std::nullopt, "why")),
       Decision::drop(Reason::invalidAnswer)},
      {"no decision, a space and a line break", answerRecord("perm01", answer(std::nullopt, " \n")),
       Decision::drop(Reason::invalidAnswer)},
      {"no decision and no text", answerRecord("perm01", answer(std::nullopt)), Decision::drop(Reason::invalidAnswer)},
      {"an answer of 4001 characters", answerRecord("perm01", answer(D::deny, std::string(4001, 't'))),
       Decision::drop(Reason::invalidAnswer)},
      {"a note of 4001 characters", answerRecord("perm01", answer(D::deny, std::nullopt, std::string(4001, 'n'))),
       Decision::drop(Reason::invalidAnswer)},
  };
  for (const Row& row : rows) {
    // Many rows share a rid, for instance rid(1) in the answers and rid(2) in the messages. With
    // one memory for the whole table the later ones would come back as replayed.
    ReplyGate::Seen memory(ReplyGate::replayMemory);
    EXPECT_EQ(judge(row.record, memory), row.expected) << row.what;
  }
}

TEST_F(ReplyGateTest, EveryDropReasonReadsBackFromItsRawValue) {
  for (const Reason reason : allCases<Reason>()) EXPECT_EQ(fromRawValue<Reason>(rawValue(reason)), reason);
  // The name of the enumerator is not its raw value, so reading a reason by the enumerator's name
  // finds nothing.
  EXPECT_EQ(fromRawValue<Reason>("replayed"), std::nullopt);
}

TEST_F(ReplyGateTest, RemembersARecordOnceItPassesItsTimeCheck) {
  // Accepted once, then refused as a replay.
  const ReplyRecord answer1 = answerRecord("perm01", answer(VelmoAnswer::Decision::allow));
  EXPECT_TRUE(judge(answer1).as<Decision::Apply>());
  EXPECT_EQ(judge(answer1), Decision::drop(Reason::replayed));

  // A refused message is remembered too, so it cannot be tried again.
  SendPayload six("claude", "session-1", "look", nowTS, rid(6));
  // Fills the optional with a vector of six copies of one manifest. The content is refused, but
  // only after the time check has passed, so the record is already remembered.
  six.images.emplace(6, ImageManifest{{rid(100)}, 10, std::string(64, 'a')});
  const ReplyRecord refused = sealedPayload(six);
  EXPECT_EQ(judge(refused), Decision::drop(Reason::invalidAnswer));
  EXPECT_EQ(judge(refused), Decision::drop(Reason::replayed));

  // The same rid from another key is another key.
  const ReplyRecord fromOther = answerRecord("perm01", answer(VelmoAnswer::Decision::deny), 0s, otherKey);
  // A remembered key has the form "<key id>|<rid>", so rid(1) sealed with otherKey does not meet
  // the entry that answer1 left.
  EXPECT_TRUE(judge(fromOther).as<Decision::Apply>());

  // Records refused before the replay check leave the memory as it was.
  const ReplyGate::Seen before = seen;
  // In order: another Mac, an unknown key, no box, a stale time and an empty rid. The last is
  // reported as replayed, yet it adds no entry.
  for (const ReplyRecord& record :
       {renamed(refused, nameOf(otherMac, "msgsend", rid(6))), withKeyID(refused, "00000000000000cc"),
        withSealed(refused, std::nullopt), sendRecord("late", 181s),
        answerPayload("perm01", ReplyPayload{"perm01", answer(VelmoAnswer::Decision::allow), nowTS, ""})}) {
    judge(record);
  }
  EXPECT_EQ(seen, before);
  // The three are rid(1) and rid(6) under keyID, and rid(1) under otherKeyID.
  EXPECT_EQ(seen.count(), 3u);
}

TEST_F(ReplyGateTest, The501stKeyPushesOutTheFirst) {
  std::vector<ReplyRecord> records;
  // One record more than the memory holds, each with its own rid from rid(1000) upward. Storing
  // the last one pushes out rid(1000).
  for (unsigned i = 0; i < ReplyGate::replayMemory + 1; ++i) {
    records.push_back(*ReplyRecord::makeSend(mac, "claude", "session-1", "hi", key, now, rid(1000 + i)));
    ASSERT_TRUE(judge(records.back()).as<Decision::Send>()) << i;
  }
  EXPECT_EQ(seen.count(), ReplyGate::replayMemory);
  EXPECT_FALSE(seen.contains(keyID + "|" + rid(1000)));
  // With its entry gone the first record counts as new and is stored again, which pushes out
  // rid(1001). The last record is still remembered, so it is refused.
  EXPECT_TRUE(judge(records.front()).as<Decision::Send>());
  EXPECT_EQ(judge(records.back()), Decision::drop(Reason::replayed));
}

TEST_F(ReplyGateTest, AsksForTheKeyAndTheRequestOnlyWhenItNeedsThem) {
  const ReplyRecord send = sendRecord("hello");
  struct Row {
    const char* what;
    ReplyRecord record;
    int keyCalls;
    int requestCalls;
  };
  // The two numbers are the expected key lookups and request lookups. Another Mac's name and a key
  // id of the wrong length are settled without any lookup, and an old name needs the key to tell
  // whether it is ours. A message belongs to no request, and an answer that is not well formed is
  // refused before the request is asked for.
  const std::vector<Row> rows = {
      {"another Mac's record", renamed(send, nameOf(otherMac, "msgsend", rid(2))), 0, 0},
      {"an old name", renamed(send, "ans.perm01." + rid(2)), 1, 0},
      {"a malformed name", renamed(send, "ans." + std::string(mac) + ".msgsend"), 0, 0},
      {"a key id of 15 characters", withKeyID(send, keyID.substr(1)), 0, 0},
      {"a message", send, 1, 0},
      {"an answer that is not well formed", answerRecord("perm01", answer(std::nullopt)), 1, 0},
      {"an answer", answerRecord("perm01", answer(VelmoAnswer::Decision::allow)), 1, 1},
  };
  for (const Row& row : rows) {
    // The counters belong to the fixture and would add up over the rows.
    keyCalls = requestCalls = 0;
    ReplyGate::Seen memory(ReplyGate::replayMemory);
    judge(row.record, memory);
    EXPECT_EQ(keyCalls, row.keyCalls) << row.what;
    EXPECT_EQ(requestCalls, row.requestCalls) << row.what;
  }
}

TEST_F(ReplyGateTest, AnAnswersRidIsNotComparedWithTheName) {
  // The name carries rid(1) and the payload "phone-7", and the answer is still applied. A message
  // with such a difference is dropped as idMismatch.
  const ReplyRecord record =
      answerPayload("perm01", ReplyPayload{"perm01", answer(VelmoAnswer::Decision::allow), nowTS, "phone-7"});
  EXPECT_EQ(judge(record), Decision::apply("perm01", answer(VelmoAnswer::Decision::allow)));
  // The memory takes the rid from inside the box, not the one in the name.
  EXPECT_TRUE(seen.contains(keyID + "|phone-7"));
}

TEST(ReplyGateSeen, KeepsTheLastDistinctKeysFirstInFirstOut) {
  ReplyGate::Seen seen(2);
  seen.insert("a");
  seen.insert("b");
  // Inserting a known key does not move it, so the order is still a, b. With room for two, c then
  // pushes out a and leaves b, c.
  seen.insert("a");  // keeps its first place, so it is the one to go next
  seen.insert("c");
  EXPECT_EQ(seen.order(), (std::deque<std::string>{"b", "c"}));
  EXPECT_FALSE(seen.contains("a"));
  EXPECT_TRUE(seen.contains("b"));

  // A capacity of 0 is raised to 1, so the newest key is held even then: b replaces a.
  ReplyGate::Seen none(0);
  EXPECT_EQ(none.capacity(), 1u);
  none.insert("a");
  none.insert("b");
  EXPECT_EQ(none.order(), std::deque<std::string>{"b"});
  EXPECT_FALSE(none.contains("a"));
}

}  // namespace
}  // namespace velmo
