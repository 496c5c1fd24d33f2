/*
 * Drives RelayGate::respond through the ways a hook event can end: answered at once, let through
 * by the read-only pass, or held until an answer, the user's return, the end of the wait or a
 * cancellation. A test sets the fake presence and the settings, starts a reply on the fixture's
 * loop, moves the manual clock, and then compares the reply text with the record in the store. The
 * settings closures and the fake presence count how often they are asked, which shows the order of
 * the gate's checks and not just their outcome.
 */
#include "VelmoCore/Relay/RelayGate.h"

#include "VelmoCore/Adapters/Adapters.h"
#include "VelmoCore/Relay/PhoneActivity.h"
#include "tests/VelmoCore/FakePresence.h"
#include "tests/VelmoCore/RequestStoreFixture.h"

#include <nlohmann/json.hpp>

namespace velmo::testing {
namespace {

using Decision = VelmoAnswer::Decision;
using State = VelmoRequest::State;

// Idle seconds for the fake presence, one on each side of the 120-second limit of newInstall: 5
// counts as present, 500 as away.
constexpr double atTheComputer = 5;
constexpr double away = 500;

// The title stays "Bash" whatever the tool is, so a test that varies the tool changes only what
// the read-only pass looks at. The command goes both into the detail, which the store shows, and
// into the JSON input, which the pass reads; dump escapes it, so a command with quotes still gives
// valid JSON.
HookPayload shellPayload(std::string tool, std::string command, std::string session = "s1") {
  HookPayload payload;
  payload.session = std::move(session);
  payload.cwd = "/work";
  payload.title = "Bash";
  payload.detail = command;
  payload.tool = std::move(tool);
  payload.toolInput = nlohmann::json{{"command", command}}.dump();
  return payload;
}

// The gate gets presence and phone by reference and both settings through closures, so a test can
// change them while a request is held and the running gate sees the new values.
class RelayGateTest : public RequestStoreTest {
 protected:
  FakePresence presence;
  PhoneActivity phone;
  RelaySettings relay = RelaySettings::newInstall();  // away after 120 seconds
  ReadOnlyPassSettings readOnly;
  int relayReads = 0;
  int readOnlyReads = 0;

  // Starts the gate and returns its running reply, which is already done when nothing has to be
  // held. The wait also sets how long a stored request lives.
  Spawned<std::string> respond(const HookEvent& event, const std::string& agent, Clock::duration wait = 60s) {
    return loop.start(RelayGate::respond(event, agent, wait,
                                         RelayGate::Setup{
                                             .store = *store,
                                             .settings =
                                                 [this] {
                                                   // Counting inside the closure lets a test prove that
                                                   // the gate decided without reading these settings.
                                                   ++relayReads;
                                                   return relay;
                                                 },
                                             .presence = presence,
                                             .phone = &phone,
                                             .readOnlyPass =
                                                 [this] {
                                                   ++readOnlyReads;
                                                   return readOnly;
                                                 },
                                             .clock = clock,
                                         }));
  }

  // Gives a copy of the agent's first record, or nothing. The copy does not follow later changes,
  // so the tests call this again after each step, and it suits tests with one request per agent.
  std::optional<VelmoRequest> only(const std::string& agent) {
    for (const auto& r : store->list()) {
      if (r.agent == agent) return r;
    }
    return std::nullopt;
  }
};

TEST_F(RelayGateTest, AnIgnoredEventReadsNothingAndRecordsNothing) {
  const auto reply = respond(HookEvent::ignored(), "claude");
  ASSERT_TRUE(reply.done());
  EXPECT_EQ(reply.value(), "{}");
  // Counts cannot be negative, so a sum of zero means that each of the three is zero.
  EXPECT_EQ(relayReads + readOnlyReads + presence.asked(), 0);
  EXPECT_TRUE(store->list().empty());
}

TEST_F(RelayGateTest, AUserAtTheComputerKeepsPermissionsAndNoticesOffThePhone) {
  presence.idle = atTheComputer;
  const std::int64_t cursor = store->eventCursor();
  const HookPayload notice{.session = "s1", .cwd = "/work", .title = "Stop", .detail = "Agent finished its turn"};
  for (const HookEvent& event : {HookEvent::permission(shellPayload("Bash", "make")), HookEvent::notice(notice)}) {
    const auto reply = respond(event, "claude");
    ASSERT_TRUE(reply.done());
    EXPECT_EQ(reply.value(), "{}");
  }
  EXPECT_TRUE(store->list().empty());
  // The cursor moves with each recorded event, so an unchanged one also rules out a record that
  // was made and removed again.
  EXPECT_EQ(store->eventCursor(), cursor);

  // Away, the notice is recorded and still answered at once.
  presence.idle = away;
  const auto reply = respond(HookEvent::notice(notice), "claude");
  ASSERT_TRUE(reply.done());
  EXPECT_EQ(reply.value(), "{}");
  // Has to stop the test on failure, because the next lines index the first record.
  ASSERT_EQ(store->list().size(), 1u);
  EXPECT_EQ(store->list()[0].kind, VelmoRequest::Kind::notice);
  EXPECT_EQ(store->list()[0].detail, "Agent finished its turn");
}

TEST_F(RelayGateTest, RelayingAlwaysHoldsTheRequestWithoutAskingPresence) {
  relay = RelaySettings::always();
  // Zero idle seconds is the clearest sign of a user at the computer, and the request is held all
  // the same.
  presence.idle = 0;
  const HookPayload payload = shellPayload("Bash", "make");
  const auto reply = respond(HookEvent::permission(payload), "codex", 30s);
  EXPECT_FALSE(reply.done());
  const auto request = only("codex");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->state, State::pending);
  EXPECT_EQ(request->expiresAt, request->createdAt + 30s);
  EXPECT_EQ(request->detail, "make");

  // The watcher runs but never closes anything.
  advance(10s);
  EXPECT_FALSE(reply.done());
  EXPECT_EQ(presence.asked(), 0);

  const VelmoAnswer allow = decision(Decision::allow);
  store->answer(request->id, allow);
  loop.settle();
  ASSERT_TRUE(reply.done());
  // The expected text comes from the adapter itself, so this checks that the phone's answer
  // reaches it with the same payload, without fixing the format for codex here.
  EXPECT_EQ(reply.value(), Adapters::render("codex", payload, allow));
  EXPECT_EQ(clock.waiting(), 0u);  // the watcher has stopped
}

// Both requests are held under the same presence and see the same return, so the agent alone makes
// the difference: codex gets its reply without a decision, while claude's request waits on for the
// phone.
TEST_F(RelayGateTest, AHeldCodexRequestIsReleasedAtTheNextCheckAfterTheUserReturnsWhileClaudeStaysHeld) {
  presence.idle = away;
  const HookPayload codexPayload = shellPayload("Bash", "make", "codex-session");
  const HookPayload claudePayload = shellPayload("Bash", "make", "claude-session");
  const auto codex = respond(HookEvent::permission(codexPayload), "codex", 60s);
  const auto claude = respond(HookEvent::permission(claudePayload), "claude", 60s);
  ASSERT_TRUE(only("codex") && only("claude"));

  for (int second = 0; second < 5; ++second) advance(1s);  // the checks at 2 and 4 seconds find nobody
  presence.idle = atTheComputer;                            // back at 5 s; the next check is at 6 s
  // Brings the clock to 5.9 seconds, just short of the check at 6, to show that the return is
  // noticed by the check and not at the moment it happens.
  advance(900ms);
  EXPECT_FALSE(codex.done());
  advance(100ms);
  ASSERT_TRUE(codex.done());
  EXPECT_EQ(codex.value(), Adapters::render("codex", codexPayload, std::nullopt));
  EXPECT_EQ(only("codex")->state, State::closed);
  // The read-only pass also leaves a closed record, so this field is what tells the two kinds of
  // closing apart.
  EXPECT_FALSE(only("codex")->passedThrough);

  advance(30s);
  EXPECT_FALSE(claude.done());
  EXPECT_EQ(only("claude")->state, State::pending);
  const VelmoAnswer deny = decision(Decision::deny);
  store->answer(only("claude")->id, deny);
  loop.settle();
  ASSERT_TRUE(claude.done());
  // Rendered from the stored answer and not from the local one, so the expectation follows what
  // the store recorded.
  EXPECT_EQ(claude.value(), Adapters::render("claude", claudePayload, only("claude")->answer));
}

// The check at 2 seconds still reads "always" and keeps the request. The settings change at 3
// seconds, so the check at 4 reads the 120-second limit, finds 5 idle seconds and closes it.
TEST_F(RelayGateTest, TheWatcherReadsTheRelaySettingsAfreshAtEveryCheck) {
  relay = RelaySettings::always();
  presence.idle = atTheComputer;
  const auto reply = respond(HookEvent::permission(shellPayload("Bash", "make")), "grok", 60s);
  for (int second = 0; second < 3; ++second) advance(1s);
  EXPECT_FALSE(reply.done());
  relay = RelaySettings::newInstall();  // the app switched to relaying only while away
  advance(1s);
  EXPECT_TRUE(reply.done());
  EXPECT_EQ(only("grok")->state, State::closed);
}

TEST_F(RelayGateTest, AnAnswerBeforeTheFirstCheckStopsTheWatcher) {
  presence.idle = away;
  const HookPayload payload = shellPayload("Bash", "make");
  const auto reply = respond(HookEvent::permission(payload), "cursor", 60s);
  advance(1s);
  // Comes at 1 second, before the first check at 2. The user's return afterwards must not turn the
  // answered record into a closed one.
  store->answer(only("cursor")->id, decision(Decision::allow));
  presence.idle = atTheComputer;
  advance(10s);
  ASSERT_TRUE(reply.done());
  EXPECT_EQ(only("cursor")->state, State::answered);
  EXPECT_EQ(clock.waiting(), 0u);
}

// The wait of 1 second is shorter than the 2 seconds to the first check, so only the expiry can
// end this request, and it does so on the exact millisecond.
TEST_F(RelayGateTest, AnUnansweredRequestEndsWithTheWaitAndTheNoDecisionReply) {
  presence.idle = away;
  const HookPayload payload = shellPayload("Bash", "make");
  const auto reply = respond(HookEvent::permission(payload), "claude", 1s);
  advance(999ms);
  EXPECT_FALSE(reply.done());
  advance(1ms);
  ASSERT_TRUE(reply.done());
  EXPECT_EQ(reply.value(), Adapters::render("claude", payload, std::nullopt));
  EXPECT_EQ(only("claude")->state, State::expired);
}

TEST_F(RelayGateTest, AHookWhoseClientGoesAwayExpiresItsRequestAndStopsItsWatcher) {
  presence.idle = away;
  auto reply = respond(HookEvent::permission(shellPayload("Bash", "make")), "codex", 60s);
  reply.cancel();
  loop.settle();
  EXPECT_TRUE(reply.done());
  EXPECT_EQ(only("codex")->state, State::expired);
  // Goes past the 2-second mark of the first check, after which no timer may be left on the clock.
  advance(3s);
  EXPECT_EQ(clock.waiting(), 0u);
}

// An away user would normally have the request held, so the immediate reply can only come from the
// pass. The zero counts at the end show that it decides before the relay settings are even read.
TEST_F(RelayGateTest, TheReadOnlyPassLetsAHarmlessCommandThroughBeforePresenceCounts) {
  presence.idle = away;
  readOnly.enabled = {{"copilot", true}};
  const std::int64_t cursor = store->eventCursor();
  const auto reply = respond(HookEvent::permission(shellPayload("bash", "ls -la")), "copilot");
  ASSERT_TRUE(reply.done());
  EXPECT_EQ(reply.value(), "{}");
  const auto record = only("copilot");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->state, State::closed);
  EXPECT_EQ(record->passedThrough, "read_only");
  EXPECT_EQ(record->detail, "ls -la");
  // One resolved event and no created one: whoever follows the log never sees this command
  // pending.
  EXPECT_EQ(eventKindsAfter(cursor), std::vector<RequestEvent::Kind>{RequestEvent::Kind::resolved});
  EXPECT_EQ(relayReads, 0);
  EXPECT_EQ(presence.asked(), 0);
}

TEST_F(RelayGateTest, CommandsTheReadOnlyPassDoesNotTakeAreRelayed) {
  presence.idle = away;
  // Each row breaks one condition of the pass: no entry for the agent, an entry for another agent
  // only, a command that writes, and a tool name that differs just in its capital letter.
  const struct {
    const char* name;
    std::map<std::string, bool, std::less<>> enabled;
    std::string agent;
    HookPayload payload;
  } cases[] = {
      {"pass off", {}, "copilot", shellPayload("bash", "ls -la")},
      {"pass of another agent", {{"droid", true}}, "copilot", shellPayload("bash", "ls -la")},
      {"not read-only", {{"copilot", true}}, "copilot", shellPayload("bash", "rm -rf x")},
      {"not its shell tool", {{"copilot", true}}, "copilot", shellPayload("Bash", "ls")},
  };
  for (const auto& c : cases) {
    readOnly.enabled = c.enabled;
    const auto reply = respond(HookEvent::permission(c.payload), c.agent, 60s);
    EXPECT_FALSE(reply.done()) << c.name;
    ASSERT_FALSE(store->list().empty()) << c.name;
    // Records of earlier rows stay in the store under the same agent, so the newest one is taken
    // from the back.
    EXPECT_EQ(store->list().back().state, State::pending) << c.name;
    EXPECT_FALSE(store->list().back().passedThrough) << c.name;
  }
  // One read per row, so the settings are read afresh for each request, even when the pass turns
  // out to be off.
  EXPECT_EQ(readOnlyReads, 4);
}

}  // namespace
}  // namespace velmo::testing
