// The model's small values: the bridge's status read from its log lines, the live-push line,
// the phones' test rules and the texts of each.

#include "VelmoMacUI/MenuBar/BridgeStatus.h"
#include "VelmoMacUI/MenuBar/MacL10n.h"
#include "VelmoMacUI/Model/LivePushLine.h"
#include "VelmoMacUI/Model/MacEnvironment.h"
#include "VelmoMacUI/Model/MacL10nStatus.h"
#include "VelmoMacUI/Model/PhoneTestState.h"
#include "VelmoMacUI/Model/UpdateCheckLine.h"
#include "tests/Support/TemporaryHome.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace velmo::testing {
namespace {

// Times are seconds after one fixed moment, so the tests do not depend on the clock.
Date at(std::int64_t seconds) { return Date(std::chrono::seconds(1'735'689'000 + seconds)); }

// One step of the status: the state before, the log line read, and the state expected after it.
struct BridgeCase {
  BridgeStatus before;
  std::string line;
  BridgeStatus after;
};

TEST(BridgeStatus, EachLogLineIsReadByItsExactPrefix) {
  // The time of reading differs from the time in synced, so a row that expects synced shows
  // whether the line renewed the status or left it alone.
  const Date now = at(50);
  const BridgeStatus synced = BridgeStatus::synced(at(1));
  const BridgeStatus failed = BridgeStatus::failed("CKErrorDomain 15");
  // A line that matches no known prefix returns the state unchanged. The near misses check this:
  // "starting" for "started", a small first letter, and "sync:saved=1" without the space. Rows
  // that should change the state begin from a different one, because an ignored line would
  // otherwise pass too. For a failure, what follows the prefix is kept as the error.
  const BridgeCase cases[] = {
      {synced, "VelmoBridge 1.4 started", BridgeStatus::starting()},
      {synced, "VelmoBridge 1.4 starting", synced},
      {synced, "velmoBridge 1.4 started", synced},
      {synced, "hub unreachable: NSURLErrorDomain -1004", BridgeStatus::waitingForHub()},
      {synced, "hub stream ended", BridgeStatus::waitingForHub()},
      {BridgeStatus::waitingForHub(), "reconnecting in 2s", BridgeStatus::waitingForHub()},
      {BridgeStatus::starting(), "hub connected: pending=3", BridgeStatus::synced(now)},
      {failed, "sync: saved=1 deleted=0 published=2 left=0", BridgeStatus::synced(now)},
      {failed, "replies applied=1 dropped=0 failed=0 reasons=", BridgeStatus::synced(now)},
      {failed, "sync:saved=1", failed},
      {synced, "store save failed: CKErrorDomain 9", BridgeStatus::failed("CKErrorDomain 9")},
      {synced, "reply read failed: CKErrorDomain 4", BridgeStatus::failed("CKErrorDomain 4")},
      {synced, "store list failed: CKErrorDomain 15", failed},
      {synced, "reply delete failed: CKErrorDomain 90", BridgeStatus::failed("CKErrorDomain 90")},
      {synced, "store save failed:CKErrorDomain 9", synced},
      {failed, "replies token expired", failed},
      {failed, "bridge not started: cannot read or create mac-id", failed},
  };
  for (const BridgeCase& c : cases) EXPECT_EQ(c.before.after(c.line, now), c.after) << c.line;
}

TEST(BridgeStatus, OnlyTheExactNoAccountAndNoNetworkCodesHaveTheirOwnTexts) {
  const Date now = at(0);
  // Each text goes from the log line through the status, so the parsing and the wording are
  // checked together.
  const auto text = [&](const std::string& line) { return BridgeStatus::starting().after(line, now).text(); };
  EXPECT_EQ(text("store save failed: CKErrorDomain 9"), "iCloud: no account signed in");
  EXPECT_EQ(text("reply read failed: CKErrorDomain 4"), "iCloud: network unavailable");
  EXPECT_EQ(text("store delete failed: CKErrorDomain 3"), "iCloud: network unavailable");
  // "CKErrorDomain 90" begins with the code for a missing account, so a match on the beginning
  // would give the wrong text. The row with a space after the 9 shows that the error is neither
  // trimmed nor matched loosely.
  EXPECT_EQ(text("store save failed: CKErrorDomain 90"), "iCloud: error (CKErrorDomain 90)");
  EXPECT_EQ(text("store list failed: CKErrorDomain 15"), "iCloud: error (CKErrorDomain 15)");
  EXPECT_EQ(text("store list failed: CKErrorDomain 9 "), "iCloud: error (CKErrorDomain 9 )");
  EXPECT_EQ(BridgeStatus::starting().text(), "iCloud: starting…");
  EXPECT_EQ(BridgeStatus::waitingForHub().after("reconnecting in 2s", now).text(), "iCloud: waiting for the hub");
  // The expected time comes from the same formatter, so no time zone or clock format is fixed
  // here.
  EXPECT_EQ(BridgeStatus::synced(now).text(), "iCloud: up to date (" + MacL10n::timeOfDay(now) + ")");
  EXPECT_TRUE(BridgeStatus::synced(now).isHealthy());
  // Only a synced bridge is healthy; starting and waiting are not failures but do not count as
  // healthy either.
  for (const BridgeStatus& status : {BridgeStatus::starting(), BridgeStatus::waitingForHub(), BridgeStatus::failed("x")}) {
    EXPECT_FALSE(status.isHealthy());
  }
}

TEST(LivePushLine, AStatusTheHubWroteWinsOverTheSettingsFile) {
  const auto status = [](LivePushStatus::State state, std::optional<Date> last = std::nullopt,
                         std::optional<std::string> error = std::nullopt) {
    return LivePushStatus{.state = state, .lastPushAt = last, .lastError = std::move(error), .phones = 0};
  };
  using S = LivePushStatus::State;
  // With no status from the hub, the flag for the settings file decides alone. The rows below pass
  // a flag that disagrees with the status, to show that it is then ignored.
  EXPECT_EQ(LivePushLine::make(std::nullopt, true), LivePushLine::on());
  EXPECT_EQ(LivePushLine::make(std::nullopt, false), LivePushLine::notConfigured());
  EXPECT_EQ(LivePushLine::make(status(S::on, at(5)), false), LivePushLine::on(at(5)));
  EXPECT_EQ(LivePushLine::make(status(S::notConfigured), true), LivePushLine::notConfigured());
  // An error line needs something to show. An invalid state without a message names the settings
  // file, and an error state without one shows "?"; a message replaces either.
  EXPECT_EQ(LivePushLine::make(status(S::invalid), true), LivePushLine::error("apns.json"));
  EXPECT_EQ(LivePushLine::make(status(S::invalid, std::nullopt, "bad key"), true), LivePushLine::error("bad key"));
  EXPECT_EQ(LivePushLine::make(status(S::error), true), LivePushLine::error("?"));
  EXPECT_EQ(LivePushLine::make(status(S::error, std::nullopt, "410"), false), LivePushLine::error("410"));
  // The time of the last push is part of the value, so a new push makes a different line.
  EXPECT_NE(LivePushLine::on(), LivePushLine::on(at(5)));
  EXPECT_FALSE(LivePushLine::notConfigured().isShown());
  EXPECT_TRUE(LivePushLine::error("x").isShown());
}

TEST(LivePushLine, ReadLooksAtTheStatusFileAndTheSettingsFileOfTheHome) {
  TemporaryHome home;
  // The steps build on each other in one folder: no file, then the settings file, then a status
  // beside it.
  EXPECT_EQ(LivePushLine::read(home.path()), LivePushLine::notConfigured());
  writeFile(home / "apns.json", "{}");
  EXPECT_EQ(LivePushLine::read(home.path()), LivePushLine::on());
  // A status file that cannot be parsed is treated like a missing one, so the settings file still
  // decides and the line stays on.
  writeFile(home / "live-push.json", "not json");
  EXPECT_EQ(LivePushLine::read(home.path()), LivePushLine::on());
  LivePushStatus status;
  status.state = LivePushStatus::State::error;
  status.lastError = "BadDeviceToken";
  // The saved status takes the place of the broken one, and its error now wins although the
  // settings file is still there.
  status.save(home.path());
  EXPECT_EQ(LivePushLine::read(home.path()), LivePushLine::error("BadDeviceToken"));
}

TEST(MacL10nStatus, LinesOfTheLivePushAndTheUpdateCheck) {
  EXPECT_EQ(MacL10n::livePush(LivePushLine::on()), "Live Activity updates: on");
  // The time is appended only when a last push is known; the row above has none and ends after
  // "on".
  EXPECT_EQ(MacL10n::livePush(LivePushLine::on(at(0))),
            "Live Activity updates: on · last push " + MacL10n::timeOfDay(at(0)));
  EXPECT_EQ(MacL10n::livePush(LivePushLine::error("410")), "Live Activity updates: error (410)");
  EXPECT_EQ(MacL10n::livePush(LivePushLine::notConfigured()), "Live Activity updates: not configured");
  EXPECT_EQ(MacL10n::updateCheck(UpdateCheckLine::checking), "Checking for updates…");
  EXPECT_EQ(MacL10n::updateCheck(UpdateCheckLine::upToDate), "Velmo Dassik is up to date");
  EXPECT_EQ(MacL10n::updateCheck(UpdateCheckLine::failed), "Couldn’t check for updates");
  EXPECT_EQ(MacL10n::updateCheck(UpdateCheckLine::downloading), "Update downloading…");
}

TEST(MacEnvironment, TakesTheHubFolderAndTheLANPortByTheSharedRules) {
  // An empty VELMO_HOME counts as not set, so the folder is derived from HOME. Taken literally, it
  // would give an empty path.
  const MacEnvironment empty = MacEnvironment::current({{"HOME", "/home/u"}, {"VELMO_HOME", ""}});
  EXPECT_EQ(empty.velmoHome, "/home/u/.velmo");
  EXPECT_EQ(empty.userHome, "/home/u");
  // Not a number, zero, and one above the highest port, 65535: each falls back to the default
  // instead of failing.
  for (const char* port : {"x", "0", "65536"}) {
    EXPECT_EQ(MacEnvironment::current({{"HOME", "/home/u"}, {"VELMO_LAN_PORT", port}}).lanPort, 4751) << port;
  }
  EXPECT_EQ(MacEnvironment::current({{"HOME", "/home/u"}, {"VELMO_LAN_PORT", "5000"}, {"VELMO_HOME", "/v"}}),
            (MacEnvironment{.velmoHome = "/v", .userHome = "/home/u", .lanPort = 5000}));
}

// A test request for one phone, with no expiry and its state left at the default. The tests below
// rely on that default being accepted as pending.
VelmoRequest test(std::string id, std::optional<std::string> target = "kid") {
  VelmoRequest out;
  out.id = std::move(id);
  out.kind = VelmoRequest::Kind::test;
  out.target = std::move(target);
  out.createdAt = at(0);
  return out;
}

TEST(PhoneTestState, ThePendingRuleWaitsForTheNewestTestOfAPhone) {
  PhoneTestState::Entries entries;
  // A request without a target belongs to no phone, so there is no entry to write. The settled one
  // below is refused for its state, and the map stays empty after both.
  EXPECT_FALSE(PhoneTestState::notePending(entries, test("t1", std::nullopt)));
  VelmoRequest settled = test("t1");
  settled.state = VelmoRequest::State::expired;
  EXPECT_FALSE(PhoneTestState::notePending(entries, settled));
  EXPECT_TRUE(entries.empty());

  EXPECT_TRUE(PhoneTestState::notePending(entries, test("t1")));
  // The request has no expiry of its own, so the wait ends 600 s after it was created: at(0) gives
  // at(600).
  EXPECT_EQ(entries.at("kid"), PhoneTestState::waiting("t1", at(0), at(600)));
  // The same test seen again changes nothing and returns false, so a caller can tell a real change
  // from a repeat.
  EXPECT_FALSE(PhoneTestState::notePending(entries, test("t1")));
  VelmoRequest later = test("t2");
  // An expiry in the request replaces the 600 s. Both tests were created at the same moment, so it
  // is the different id that makes t2 take over the entry.
  later.expiresAt = at(30);
  EXPECT_TRUE(PhoneTestState::notePending(entries, later));
  EXPECT_EQ(entries.at("kid"), PhoneTestState::waiting("t2", at(0), at(30)));
}

TEST(PhoneTestState, TheSettledRuleCountsOnlyAnAckOfTheLatestTest) {
  using State = VelmoRequest::State;
  using Decision = VelmoAnswer::Decision;
  // Each call starts from a fresh entry waiting for t1, so no case sees the result of another. An
  // answer is attached only when there is a decision, which leaves expired and closed requests
  // without one.
  const auto settle = [](State state, std::optional<Decision> decision, std::optional<VelmoAnswer::Channel> via) {
    PhoneTestState::Entries entries{{"kid", PhoneTestState::waiting("t1", at(0), at(600))}};
    VelmoRequest request = test("t1");
    request.state = state;
    if (decision) {
      request.answer = VelmoAnswer{};
      request.answer->decision = decision;
      request.answer->via = via;
    }
    PhoneTestState::noteSettled(entries, request, at(9));
    return entries.at("kid");
  };
  // Only an ack counts as received, with the time of settling and not of creation. The channel is
  // passed on as it is, and a missing one does not turn the ack into a failure.
  EXPECT_EQ(settle(State::answered, Decision::ack, VelmoAnswer::Channel::lan), PhoneTestState::received(at(9), VelmoAnswer::Channel::lan));
  EXPECT_EQ(settle(State::answered, Decision::ack, std::nullopt), PhoneTestState::received(at(9), std::nullopt));
  // A request can be answered and still not prove that the phone received the test: any decision
  // but an ack would have to be handled like this deny.
  EXPECT_EQ(settle(State::answered, Decision::deny, std::nullopt), PhoneTestState::noAnswer());
  EXPECT_EQ(settle(State::expired, std::nullopt, std::nullopt), PhoneTestState::noAnswer());
  EXPECT_EQ(settle(State::closed, std::nullopt, std::nullopt), PhoneTestState::noAnswer());
  // The channel takes part in equality; otherwise the two received rows above could not tell a
  // lost channel from a kept one.
  EXPECT_NE(PhoneTestState::received(at(9), std::nullopt), PhoneTestState::received(at(9), VelmoAnswer::Channel::lan));

  // A late end of t1 must not touch the entry once t2 is waiting, or the newer test would be shown
  // as unanswered before its time is up.
  PhoneTestState::Entries newer{{"kid", PhoneTestState::waiting("t2", at(0), at(600))}};
  VelmoRequest old = test("t1");
  old.state = State::expired;
  EXPECT_FALSE(PhoneTestState::noteSettled(newer, old, at(9)));
  EXPECT_EQ(newer.at("kid"), PhoneTestState::waiting("t2", at(0), at(600)));
}

TEST(PhoneTestState, OnlyWaitingAndSendingAreBusy) {
  // Busy covers the time before a result, from sending until the wait ends. The final states and
  // the idle one must not be busy.
  EXPECT_TRUE(PhoneTestState::waiting("t", at(0), at(1)).isBusy());
  EXPECT_TRUE(PhoneTestState::sending().isBusy());
  for (const PhoneTestState& state : {PhoneTestState::idle(), PhoneTestState::received(at(0), std::nullopt),
                                      PhoneTestState::noAnswer(), PhoneTestState::notSent()}) {
    EXPECT_FALSE(state.isBusy());
  }
}

}  // namespace
}  // namespace velmo::testing
