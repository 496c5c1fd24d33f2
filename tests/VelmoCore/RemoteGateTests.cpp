/*
 * Tests how RemoteGate admits sealed phone requests: gate.handle takes a key id and a body, and
 * gives either a 200 whose body opens with that phone's key and the request's rid, or one uniform
 * refusal. Admission looks at the key id, the size, the key, the time stamp and whether the rid
 * was used before; the operation runs only afterwards, so its errors travel inside a 200. Request
 * stamps and the gate's time come from the same manual clock. A used rid stays remembered, so a
 * test that expects several admissions for one phone needs a new rid for each.
 */
#include "VelmoCore/Relay/PhonePresence.h"
#include "VelmoCore/Remote/RemoteGate.h"

#include "RemoteTestSupport.h"
#include "RequestStoreFixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>

namespace velmo::testing {
namespace {

using nlohmann::json;
using Reply = RemoteGate::Reply;

// The gate is declared last because it is built from the store, the pairings and the presence, and
// members are initialised in declaration order. Its lookup searches the map on each call, so a
// test can pair another key after the gate exists.
class RemoteGateTest : public RequestStoreTest {
 protected:
  Phone phone;
  Phone second;
  std::map<std::string, std::vector<std::uint8_t>, std::less<>> pairings{{phone.keyID, phone.key},
                                                                          {second.keyID, second.key}};
  int lookups = 0;
  PhonePresence presence;
  RemoteGate gate{*store,
                  [this](std::string_view keyID) -> std::optional<std::vector<std::uint8_t>> {
                    ++lookups;
                    const auto found = pairings.find(keyID);
                    if (found == pairings.end()) return std::nullopt;
                    return found->second;
                  },
                  "Desk",
                  std::nullopt,
                  "0.1.0",
                  clock,
                  &presence,
                  [] { return RelaySettings::always(); }};

  // The cast drops the fraction of a second, as a stamp in whole seconds does; the time stamp test
  // depends on this.
  std::int64_t nowSeconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock.date().time_since_epoch()).count();
  }
  // The skew is in seconds and is added to the clock, so -90 gives a request stamped 90 seconds in
  // the past.
  RemoteRequest request(std::string op = "hello", std::string rid = "r1", std::int64_t skew = 0, RemoteArgs args = {}) {
    return RemoteRequest(std::move(op), nowSeconds() + skew, std::move(rid), std::move(args));
  }
  // Takes the key id apart from the body, so that a test can pair a body with an id that did not
  // seal it. The clock stands still here, so the gate has to finish without waiting.
  Reply handle(std::optional<std::string> keyID, const Sealed::Bytes& body) {
    auto running = loop.start(gate.handle(std::move(keyID), body));
    EXPECT_TRUE(running.done());
    return running.value();
  }
  Reply handle(const Phone& from, const RemoteRequest& r) { return handle(from.keyID, from.seal(r)); }
  // The response envelope inside an admitted answer.
  json opened(const Reply& reply, const Phone& to, const std::string& rid = "r1") {
    EXPECT_EQ(reply.status, 200);
    return to.open(reply.body, rid);
  }
};

// The body is valid throughout, so the id alone causes each refusal: it is missing, one character
// short, one too long, or has a capital letter.
TEST_F(RemoteGateTest, MalformedKeyIDsAreRefusedBeforeAnyLookup) {
  const Sealed::Bytes body = phone.seal(request());
  std::string upper = phone.keyID;
  upper[0] = 'A';
  for (const std::optional<std::string>& keyID :
       {std::optional<std::string>(), std::optional<std::string>(phone.keyID.substr(1)),
        std::optional<std::string>(phone.keyID + "0"), std::optional<std::string>(upper)}) {
    EXPECT_EQ(handle(keyID, body), Reply::refused()) << keyID.value_or("<none>");
  }
  // Here the id is well formed and the body is one byte over the largest limit, which is also
  // refused before the lookup.
  EXPECT_EQ(handle(phone.keyID, Sealed::Bytes(RemoteGate::maxImageBodyBytes + 1, 0)), Reply::refused());
  EXPECT_EQ(lookups, 0);
}

TEST_F(RemoteGateTest, EveryFailedAdmissionGivesTheSameRefusal) {
  Phone stranger;
  pairings["00000000000000aa"] = stranger.key;  // filed under an id its key does not have
  const Sealed::Bytes garbage(100, 7);
  const std::pair<std::string, Sealed::Bytes> cases[] = {
      {stranger.keyID, stranger.seal(request())},           // not paired
      {"00000000000000aa", stranger.seal(request())},       // stored key hashes to another id
      {second.keyID, phone.seal(request())},                // sealed for another key's purpose
      {phone.keyID, garbage},
      {phone.keyID, {}},
  };
  // Compares the whole reply and not just the status, so a caller cannot tell from it which check
  // failed.
  for (const auto& [keyID, body] : cases) EXPECT_EQ(handle(keyID, body), Reply::refused()) << keyID;
  // A refused request must not make a phone count as seen.
  EXPECT_TRUE(presence.all().empty());
  EXPECT_TRUE(handle(phone, request()).status == 200);
}

TEST_F(RemoteGateTest, TheAnswerIsSealedForTheRequestsRidOnly) {
  const Reply reply = handle(phone, request("hello", "abc"));
  EXPECT_EQ(opened(reply, phone, "abc")["result"]["mac"], "Desk");
  // The rid is bound into the sealed answer, so the right key with a different rid fails just as a
  // different key does.
  EXPECT_THROW(phone.open(reply.body, "abd"), Sealed::SealedError);
  EXPECT_THROW(second.open(reply.body, "abc"), Sealed::SealedError);
}

// The limit counts bytes, not characters. Replacing one of 64 letters with a two-byte one gives 64
// characters but 65 bytes, which is refused; the same letter with 62 others makes exactly 64 bytes
// and passes.
TEST_F(RemoteGateTest, RidsOfOneTo64BytesPass) {
  std::string accented = std::string(64, 'a');
  accented[0] = '\xc3';  // "é": 64 characters, 65 bytes
  accented.insert(1, 1, '\xa9');
  const std::pair<std::string, bool> cases[] = {
      {std::string(64, 'r'), true},
      {std::string(65, 'r'), false},
      {"", false},
      {accented, false},
      {"\xc3\xa9" + std::string(62, 'r'), true},  // 63 characters, 64 bytes
  };
  for (const auto& [rid, admitted] : cases) {
    EXPECT_EQ(handle(phone, request("hello", rid)).status, admitted ? 200 : 404) << rid.size();
  }
}

TEST_F(RemoteGateTest, OnlySendsWithImagesMayBeLargerThan64KiB) {
  RemoteArgs large;
  large.agent = "claude";
  large.sessionID = "s1";
  large.text = std::string(70'000, 'x');
  RemoteArgs withImage;
  withImage.agent = "claude";
  withImage.sessionID = "s1";
  withImage.text = "look";
  withImage.images = std::vector<std::vector<std::uint8_t>>{std::vector<std::uint8_t>(70'000, 1)};
  // An image list that is present but empty must not earn the larger limit.
  RemoteArgs noImages = large;
  noImages.images = std::vector<std::vector<std::uint8_t>>{};

  struct Case {
    const char* name;
    const char* op;
    RemoteArgs args;
    bool admitted;
  };
  const Case cases[] = {
      {"hello", "hello", large, false},
      {"send with an image", "send", withImage, true},
      {"send without images", "send", large, false},
      {"send with an empty image list", "send", noImages, false},
  };
  int rid = 0;
  for (const auto& c : cases) {
    const Sealed::Bytes body = phone.seal(request(c.op, std::to_string(++rid), 0, c.args));
    // Without this the refusals would prove little: each body has to be over the small limit, as
    // the 70,000 bytes of text or image make it.
    ASSERT_GT(body.size(), RemoteGate::maxBodyBytes);
    const Reply reply = handle(phone.keyID, body);
    EXPECT_EQ(reply.status, c.admitted ? 200 : 404) << c.name;
    // A hub without a message sender still admits it, and answers in band.
    if (c.admitted) {
      EXPECT_EQ(outcomeOf(opened(reply, phone, std::to_string(rid))), "unknown_op") << c.name;
    }
  }
}

// At half a second past, a skew of -90 is really 90.5 seconds behind and is refused, while +90 is
// only 89.5 ahead and passes. Likewise -89 is 89.5 behind and passes, and +91 is 90.5 ahead and
// fails.
TEST_F(RemoteGateTest, TimeStampsMayBeUpTo90SecondsOff) {
  clock.advance(500ms);  // the gate's clock keeps its fraction of a second
  const std::pair<std::int64_t, bool> cases[] = {{-89, true}, {90, true}, {-90, false}, {91, false}, {-91, false}};
  int rid = 0;
  for (const auto& [skew, admitted] : cases) {
    EXPECT_EQ(handle(phone, request("hello", std::to_string(++rid), skew)).status, admitted ? 200 : 404) << skew;
  }
  clock.advance(500ms);  // now whole again: exactly 90 s behind passes
  EXPECT_EQ(handle(phone, request("hello", "whole", -90)).status, 200);
}

// A stamp may be 90 seconds ahead and is accepted until 90 seconds after it, so one body could
// pass for up to 180 seconds. Remembering the rid that long covers the whole span.
TEST_F(RemoteGateTest, AReplayedBodyIsRefusedUntilTheClockRuleTakesOver) {
  const Sealed::Bytes body = phone.seal(request("hello", "once"));
  EXPECT_EQ(handle(phone.keyID, body).status, 200);
  EXPECT_EQ(handle(phone.keyID, body), Reply::refused());
  // The rid stays remembered for 180 seconds, even in a fresh body.
  clock.advance(180s);
  // At exactly 180 seconds the rid still counts as used. This refused attempt does not renew the
  // memory, or the fresh request one second later would fail too.
  EXPECT_EQ(handle(phone, request("hello", "once")), Reply::refused());
  EXPECT_EQ(handle(phone.keyID, body), Reply::refused());
  clock.advance(1s);
  EXPECT_EQ(handle(phone.keyID, body), Reply::refused());  // now too old
  EXPECT_EQ(handle(phone, request("hello", "once")).status, 200);

  // Replay keys are per phone and per rid.
  EXPECT_EQ(handle(second, request("hello", "once")).status, 200);
  EXPECT_EQ(handle(phone, request("hello", "twice")).status, 200);
}

// Operation names are compared with their case, so "Hello" is not "hello". The sealed answer shows
// that the request itself was admitted.
TEST_F(RemoteGateTest, AnUnknownOpIsAdmittedAndAnsweredInBand) {
  const Reply reply = handle(phone, request("Hello"));
  EXPECT_EQ(opened(reply, phone), json({{"ok", false}, {"error", "unknown_op"}}));
}

// Being admitted is what counts, so even an unknown operation marks the phone. The replay ten
// seconds later is refused and leaves the first instant in place.
TEST_F(RemoteGateTest, AdmittedRequestsMarkThePhoneSeenAtTheirInstant) {
  const Date first = clock.date();
  const Sealed::Bytes body = phone.seal(request("Hello"));
  handle(phone.keyID, body);
  EXPECT_EQ(presence.all(), (PhonePresence::Map{{phone.keyID, first}}));
  clock.advance(10s);
  EXPECT_EQ(handle(phone.keyID, body), Reply::refused());
  EXPECT_EQ(presence.all(), (PhonePresence::Map{{phone.keyID, first}}));
  handle(phone, request("list", "r2"));
  EXPECT_EQ(presence.all(), (PhonePresence::Map{{phone.keyID, first + 10s}}));
}

TEST_F(RemoteGateTest, KnowsKeyChecksWithoutABody) {
  Phone stranger;
  EXPECT_TRUE(gate.knowsKey(phone.keyID));
  EXPECT_FALSE(gate.knowsKey(stranger.keyID));
  // A malformed id gives false, the same as a well-formed id that is not paired.
  EXPECT_FALSE(gate.knowsKey("nothex"));
}

}  // namespace
}  // namespace velmo::testing
