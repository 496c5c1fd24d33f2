/*
 * Checks the Live Activity state as a value and as the JSON content state sent to the phone. One
 * fully filled state is encoded, compared character by character and read back, and small
 * hand-written texts then show where reading is strict and where it is lenient. The last tests
 * cover removing the asks, picking the lead ask, and equality and hashing.
 */
#include "VelmoShared/LiveActivity/LiveActivityState.h"

#include "VelmoShared/Coding/VelmoJSON.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

namespace velmo {
namespace {

using nlohmann::json;
using Session = LiveActivityState::Session;
using Phase = Session::Phase;
using namespace std::chrono_literals;

// 2001-01-01T00:00:00Z, the content state's zero.
const Date reference = Date(978307200s);

LiveActivityState decode(const char* text) { return LiveActivityState::fromJSON(VelmoJSON::parse(text)); }

std::string encode(const LiveActivityState& state) { return VelmoJSON::encode(state.toJSON()); }

// Has one session in each phase and a value in each optional of the state itself, so that the
// encoding and equality tests reach them. Only the waiting session has an ask.
LiveActivityState fullState() {
  LiveActivityState state;
  state.sessions = {
      Session{"claude", "api", Phase::waitingForYou(VelmoRequest::Kind::permission), reference + 2s,
              LiveAsk(LiveAsk::Kind::command, "rm -rf x", CommandRisk::Level::high, std::nullopt, std::nullopt, true,
                      reference + 62s)},
      Session{"codex", "web", Phase::working(), reference + 1s, std::nullopt},
      Session{"gemini", "cli", Phase::done(), reference, std::nullopt},
  };
  state.pendingCount = 1;
  state.macName = "Studio";
  state.decision = LiveActivityState::Decision{"0123abcd", "abcdef", "claude", "Bash", true};
  state.deadline = reference + 62s;
  return state;
}

TEST(LiveActivityStateJSON, WritesTheContentStateThePhoneReads) {
  LiveActivityState working;
  working.sessions = {Session{"claude", "t", Phase::working(), reference + 1500ms, std::nullopt}};
  EXPECT_EQ(encode(working),
            R"({"pendingCount":0,"sessions":[{"agent":"claude","phase":{"working":{}},"since":1.5,"title":"t"}]})");
  // A whole number of seconds is written as 0, not 0.0, while 1500 ms gives 1.5.
  working.sessions[0].since = reference;
  EXPECT_EQ(encode(working),
            R"({"pendingCount":0,"sessions":[{"agent":"claude","phase":{"working":{}},"since":0,"title":"t"}]})");

  // Dates are seconds since the reference, so the deadline 62 s after it is 62. A phase is an
  // object with its case as the key, and the waiting kind sits under "_0". Sessions without an ask
  // have no ask key.
  EXPECT_EQ(encode(fullState()),
            R"({"deadline":62,"decision":{"agent":"claude","macID":"0123abcd","requestID":"abcdef","reviewOnly":true,)"
            R"("tool":"Bash"},"macName":"Studio","pendingCount":1,"sessions":[{"agent":"claude",)"
            R"("ask":{"expiresAt":62,"hidden":true,"kind":"command","risk":"high","text":"rm -rf x"},)"
            R"("phase":{"waitingForYou":{"_0":"permission"}},"since":2,"title":"api"},)"
            R"({"agent":"codex","phase":{"working":{}},"since":1,"title":"web"},)"
            R"({"agent":"gemini","phase":{"done":{}},"since":0,"title":"cli"}]})");
  EXPECT_EQ(LiveActivityState::fromJSON(fullState().toJSON()), fullState());
  EXPECT_EQ(Phase::waitingForYou(VelmoRequest::Kind::question).toJSON().dump(), R"({"waitingForYou":{"_0":"question"}})");
}

TEST(LiveActivityStateJSON, ReadsPhasesWithExactlyOneCase) {
  // Unknown keys beside the case are ignored and do not count towards the one expected; that is
  // also why {"other":{}} fails below as having none.
  EXPECT_EQ(Phase::fromJSON(json::parse(R"({"done":{},"x":1})")), Phase::done());
  EXPECT_EQ(Phase::fromJSON(json::parse(R"({"working":{"ignored":true}})")), Phase::working());
  EXPECT_EQ(Phase::fromJSON(json::parse(R"({"waitingForYou":{"_0":"test"}})")),
            Phase::waitingForYou(VelmoRequest::Kind::test));
  for (const char* text : {R"({})", R"({"working":{},"done":{}})", R"({"other":{}})"}) {
    // Caught by hand because the message is checked as well as the type; reaching the line after
    // the call means nothing was thrown.
    try {
      Phase::fromJSON(json::parse(text));
      ADD_FAILURE() << text;
    } catch (const DecodeError& e) {
      EXPECT_STREQ(e.what(), "Invalid number of keys found, expected one.") << text;
    }
  }
  // Here the number of cases is not the trouble but their content: a payload that is no object, a
  // missing or unknown kind, and an array in place of the phase.
  for (const char* text : {R"({"working":1})", R"({"waitingForYou":{}})", R"({"waitingForYou":{"_0":"other"}})", R"([])"}) {
    EXPECT_THROW(Phase::fromJSON(json::parse(text)), DecodeError) << text;
  }
}

TEST(LiveActivityStateJSON, ReadsStrictlyWhereRequiredAndLeavesOutAbsentOptionals) {
  // A null macName reads as absent, and a reviewOnly that is missing or null reads as false. A
  // number there is refused, as the list below shows.
  const auto state = decode(
      R"({"pendingCount":2,"sessions":[],"macName":null,"decision":{"macID":"m","requestID":"r","agent":"a","tool":"t"},"x":1})");
  EXPECT_FALSE(state.macName);
  ASSERT_TRUE(state.decision);
  EXPECT_FALSE(state.decision->reviewOnly);
  EXPECT_FALSE(decode(R"({"pendingCount":0,"sessions":[],"decision":{"macID":"m","requestID":"r","agent":"a",)"
                      R"("tool":"t","reviewOnly":null}})")
                   .decision->reviewOnly);
  // A negative since is a date before the reference, here by 250 ms. An ask of unknown kind and
  // without text still reads, as a command with empty text, so it does not cost the whole state.
  const auto withAsk = decode(R"({"pendingCount":1,"sessions":[{"agent":"a","title":"t","phase":{"done":{}},)"
                              R"("since":-0.25,"ask":{"kind":"nonsense"}}]})");
  EXPECT_EQ(withAsk.sessions.at(0).since, reference - 250ms);
  EXPECT_EQ(withAsk.sessions.at(0).ask, LiveAsk(LiveAsk::Kind::command, ""));

  // Each text lacks one required key or has one value of the wrong type. The deadline has to be a
  // number, so an ISO date fails, and an ask has to be an object however lenient its members are.
  for (const char* text : {
           R"({"sessions":[]})",
           R"({"pendingCount":0})",
           R"({"pendingCount":"0","sessions":[]})",
           R"({"pendingCount":0,"sessions":{}})",
           R"({"pendingCount":0,"sessions":[],"deadline":"2026-01-01T00:00:00Z"})",
           R"({"pendingCount":0,"sessions":[],"decision":{"macID":"m","requestID":"r","agent":"a"}})",
           R"({"pendingCount":0,"sessions":[],"decision":{"macID":"m","requestID":"r","agent":"a","tool":"t","reviewOnly":1}})",
           R"({"pendingCount":0,"sessions":[{"agent":"a","title":"t","phase":{"done":{}}}]})",
           R"({"pendingCount":0,"sessions":[{"agent":"a","phase":{"done":{}},"since":1}]})",
           R"({"pendingCount":0,"sessions":[{"agent":"a","title":"t","since":1}]})",
           R"({"pendingCount":0,"sessions":[{"agent":"a","title":"t","phase":{"done":{}},"since":1,"ask":[]}]})",
       }) {
    EXPECT_THROW(decode(text), DecodeError) << text;
  }
}

TEST(LiveActivityState, DropsAsksAndFindsTheLeadAsk) {
  const LiveActivityState state = fullState();
  const LiveActivityState plain = state.withoutAsks();
  EXPECT_NE(plain, state);
  EXPECT_FALSE(plain.sessions[0].ask);
  // Resetting the one ask by hand shows that nothing else changes: the decision, the deadline and
  // the count stay.
  LiveActivityState expected = state;
  expected.sessions[0].ask.reset();
  EXPECT_EQ(plain, expected);
  EXPECT_EQ(plain.withoutAsks(), plain);
  EXPECT_EQ(state.sessions[0].withoutAsk(), plain.sessions[0]);

  // The waiting session listed after a working one still leads.
  LiveActivityState reordered = state;
  std::swap(reordered.sessions[0], reordered.sessions[1]);
  EXPECT_EQ(reordered.leadAsk(), state.sessions[0].ask);
  // The lead ask exists only at a count of exactly one. At 0 or 2 there is none, even though a
  // waiting session still carries its ask.
  for (const std::int64_t count : {0, 2}) {
    reordered.pendingCount = count;
    EXPECT_FALSE(reordered.leadAsk()) << count;
  }
}

TEST(LiveActivityState, EqualityIsExactDownToTheMillisecond) {
  LiveActivityState other = fullState();
  EXPECT_EQ(other, fullState());
  // Equal states need equal hashes to work as keys in unordered containers; different hashes for
  // different states are not required.
  EXPECT_EQ(std::hash<LiveActivityState>{}(other), std::hash<LiveActivityState>{}(fullState()));
  other.sessions[1].since += 1ms;
  EXPECT_NE(other, fullState());
  EXPECT_NE(Phase::waitingForYou(VelmoRequest::Kind::question), Phase::waitingForYou(VelmoRequest::Kind::permission));
  EXPECT_NE(Phase::working(), Phase::done());
}

}  // namespace
}  // namespace velmo
