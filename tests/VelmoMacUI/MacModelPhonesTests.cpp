// The model's phones and the updater's notes: phone tests on a manual clock, pairing offers
// and their drop, forgetting a phone, the update lines with their time limit, and the blocker.

#include "VelmoBridgeCore/Hub/HubAnswerer.h"
#include "VelmoShared/Pairing/PairingStore.h"
#include "tests/VelmoMacUI/MacModelTesting.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velmo::testing {
namespace {

namespace fs = std::filesystem;
using Check = Updater::CheckResult;

struct RefusedByTheHub : std::exception {};

// Replies to each test with what `reply` makes of the key id; nullopt throws.
class FakeTester final : public HubTestSender {
 public:
  // Set this before sending a test: calling an empty std::function throws std::bad_function_call.
  std::function<std::optional<VelmoRequest>(const std::string&)> reply;
  std::vector<std::string> calls;

  // An awaitable does not run until it is awaited, so `calls` holds the tests really sent, refused
  // ones too, as the entry is made before the reply is known.
  boost::asio::awaitable<VelmoRequest> sendTest(std::string keyID) override {
    calls.push_back(keyID);
    std::optional<VelmoRequest> out = reply(keyID);
    if (!out) throw RefusedByTheHub();
    co_return *out;
  }
};

// The hub's record of the phones it has seen; nullopt throws.
class FakeOnboarding final : public HubOnboarding {
 public:
  // An empty map says the hub was read and has seen nobody; nullopt says it could not be read.
  // Dropping an offer depends on the difference.
  std::optional<std::map<std::string, Date>> seen = std::map<std::string, Date>{};
  int asked = 0;

  // Without a co_return this is a plain function, so it throws at the call itself and not when the
  // result is awaited.
  boost::asio::awaitable<VelmoRequest> sendDemo(std::string) override { throw RefusedByTheHub(); }
  boost::asio::awaitable<std::map<std::string, Date>> presence() override {
    ++asked;
    if (!seen) throw RefusedByTheHub();
    co_return *seen;
  }
};

// `target` is the key ID by which the model matches a test to its phone. No expiry is passed on
// here.
VelmoRequest testRequest(std::string id, const std::string& target, std::int64_t created,
                         State state = State::pending) {
  VelmoRequest out = request(std::move(id), Kind::test, created, state);
  out.agent = VelmoRequest::testAgent;
  out.target = target;
  return out;
}

class MacModelPhones : public MacModelTest {
 protected:
  // Replaces the base SetUp without calling it, since the model needs both fakes when it is built.
  // The folder must exist and the phone be stored before refreshLocalState brings it into the
  // model's list.
  void SetUp() override {
    fs::create_directories(home());
    phone = PairingStore(home()).add("Phone", clock.date()).id;
    makeModel("{}", [this](MacModel::Dependencies& d) {
      d.tester = tester;
      d.onboarding = onboarding;
    });
    model->refreshLocalState();
  }
  fs::path home() const { return temporary / "velmo"; }
  PhoneTestState state(Date when) const { return model->phoneTest(phone, when); }

  std::shared_ptr<FakeTester> tester = std::make_shared<FakeTester>();
  std::shared_ptr<FakeOnboarding> onboarding = std::make_shared<FakeOnboarding>();
  std::string phone;
};

// phoneTests() gives what is stored, while phoneTest() works out the state for a given time. A
// wait that has run out therefore reads as unanswered in the second and stays as it was in the
// first.
TEST_F(MacModelPhones, ATestIsSendingDuringTheCallThenWaitsUntilItsExpiry) {
  const Date sent = clock.date();
  tester->reply = [&](const std::string& keyID) { return testRequest("t1", keyID, 0); };
  EXPECT_EQ(state(sent), PhoneTestState::idle());
  EXPECT_TRUE(model->canSendTest(phone, sent));

  bool done = false;
  model->sendTest(phone, [&] { done = true; });
  // Written before the call: a second test for the phone is not sent.
  EXPECT_EQ(model->phoneTests().at(phone), PhoneTestState::sending());
  EXPECT_FALSE(model->canSendTest(phone, sent));
  // Comes while the first call is still under way and is dropped, so the tester's list below holds
  // one entry, not two.
  model->sendTest(phone);
  loop.settle();
  EXPECT_TRUE(done);
  EXPECT_EQ(tester->calls, std::vector<std::string>{phone});

  // Without an expiry of its own the test has 600 s from its creation.
  EXPECT_EQ(state(at(599)), PhoneTestState::waiting("t1", at(0), at(600)));
  EXPECT_FALSE(model->canSendTest(phone, at(599)));
  // The expiry itself counts as passed: the test still waits at 599 s, and at 600 s a new one may
  // go out.
  EXPECT_EQ(state(at(600)), PhoneTestState::noAnswer());
  EXPECT_TRUE(model->canSendTest(phone, at(600)));
  EXPECT_EQ(model->phoneTests().at(phone), PhoneTestState::waiting("t1", at(0), at(600))) << "stays stored";
}

// A reply must be of kind test and carry this phone's key ID, or the outcome is the same as for a
// thrown error. An answered test counts as received when the answer is an acknowledgement; a
// denial reads as no answer.
TEST_F(MacModelPhones, WhatTheTesterReturnsSettlesTheTest) {
  VelmoRequest acked = testRequest("t2", phone, 0, State::answered);
  acked.answer = VelmoAnswer::ack();
  acked.answer->via = VelmoAnswer::Channel::lan;
  VelmoRequest denied = testRequest("t3", phone, 0, State::answered);
  denied.answer = VelmoAnswer{VelmoAnswer::Decision::deny, std::nullopt, std::nullopt, std::nullopt};
  struct Case {
    const char* name;
    std::optional<VelmoRequest> reply;
    PhoneTestState state;
  } cases[] = {
      {"thrown", std::nullopt, PhoneTestState::notSent()},
      {"not a test", request("x"), PhoneTestState::notSent()},
      {"another phone's test", testRequest("t4", "ffffffffffffffff", 0), PhoneTestState::notSent()},
      {"acknowledged", acked, PhoneTestState::received(clock.date(), VelmoAnswer::Channel::lan)},
      {"denied", denied, PhoneTestState::noAnswer()},
      {"expired", testRequest("t5", phone, 0, State::expired), PhoneTestState::noAnswer()},
  };
  // The cases share one phone, and none ends in sending or waiting, which would hold back the next
  // send. The clock stands still, so the time in the acknowledged row still matches.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tester->reply = [&](const std::string&) { return c.reply; };
    model->sendTest(phone);
    loop.settle();
    EXPECT_EQ(model->phoneTests().at(phone), c.state);
  }
}

TEST_F(MacModelPhones, OnlyAKnownPhoneIsTestedAndOnlyWithATester) {
  tester->reply = [&](const std::string& keyID) { return testRequest("t1", keyID, 0); };
  // Neither listed nor stored.
  model->sendTest("0123456789abcdef");
  loop.settle();
  EXPECT_TRUE(tester->calls.empty());
  EXPECT_TRUE(model->phoneTests().empty());

  // Stored but not yet listed: known by its key.
  const std::string later = PairingStore(home()).add("Later", clock.date()).id;
  // The model has not been refreshed since this phone was stored, so the store has to be consulted
  // when the test is sent.
  model->sendTest(later);
  loop.settle();
  EXPECT_EQ(tester->calls, std::vector<std::string>{later});

  // Built anew without the adjustment, so there is no tester. The phone is still in the store,
  // which leaves the missing tester as the reason for the refusal.
  makeModel();
  EXPECT_FALSE(model->canSendTest(phone, clock.date()));
  model->sendTest(phone);
  EXPECT_TRUE(model->phoneTests().empty());
}

TEST_F(MacModelPhones, AnOfferUnderABlankNameIsAnIPhoneListedAtOnceWithItsCode) {
  model->startPairing(" \n ");
  ASSERT_TRUE(model->pairingOffer());
  EXPECT_EQ(model->pairingOffer()->pairing.name, "iPhone");
  ASSERT_TRUE(model->pairingImage());
  EXPECT_GE(model->pairingImage()->side, 600);
  EXPECT_EQ(*model->pairingImage(), PairingQR::image(model->pairingOffer()->link.string(), 600));
  EXPECT_FALSE(model->pairingError());
  ASSERT_EQ(model->pairings().size(), 2u);
  EXPECT_EQ(model->pairings()[1].id, model->pairingOffer()->pairing.id);
  EXPECT_EQ(model->pairingOffer()->link.port(), 4751);
  EXPECT_FALSE(fs::exists(PairingStore(home()).qrURL(model->pairingOffer()->pairing.id))) << "in memory only";
  // The offer is open here, yet the unchecked hub is named, as that reason comes before an open
  // pairing.
  EXPECT_EQ(model->updateBlocker(false), "hub not checked yet");

  // A damaged store: no offer, no image left from the last one, and the error.
  writeFile(home() / "pairings.json", "[{");
  model->startPairing("Pad");
  EXPECT_FALSE(model->pairingOffer());
  EXPECT_FALSE(model->pairingImage());
  EXPECT_EQ(model->pairingError(), "Couldn’t create the pairing. Check the ~/.velmo folder.");
  // The text names no cause; the log does.
  EXPECT_THAT(logged, ::testing::ElementsAre(::testing::StartsWith("app: pairing failed: ")));
  EXPECT_TRUE(model->pairings().empty());
  EXPECT_EQ(contents(home() / "pairings.json"), "[{");
}

// Ending an offer takes two steps. The offer and its image go at once; the stored pairing goes
// after the hub has been asked which phones it has seen, and only if that answer lacks its ID.
// When the hub cannot say, the pairing stays, since the phone may already be using it.
TEST_F(MacModelPhones, ADroppedOfferIsWithdrawnOnlyWhenTheHubNeverSawItsPhone) {
  const std::string before = contents(home() / "pairings.json");
  struct Case {
    const char* name;
    bool seen;
    bool readable;
    bool withdrawn;
  } cases[] = {
      {"never seen", false, true, true},
      {"seen", true, true, false},
      {"presence unreadable", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(home() / "pairings.json", before);
    model->startPairing("Probe");
    ASSERT_TRUE(model->pairingOffer());
    const std::string offered = model->pairingOffer()->pairing.id;
    // The older phone is in the map in both readable cases, so what decides is the offered ID and
    // not whether the map is empty.
    onboarding->seen = std::map<std::string, Date>{{phone, clock.date()}};
    if (c.seen) onboarding->seen->emplace(offered, clock.date());
    if (!c.readable) onboarding->seen.reset();
    bool done = false;
    model->endPairing([&] { done = true; });
    EXPECT_FALSE(model->pairingOffer());
    EXPECT_FALSE(model->pairingImage());
    loop.settle();
    EXPECT_TRUE(done);
    EXPECT_EQ(model->pairings().size(), c.withdrawn ? 1u : 2u);
    if (c.withdrawn) {
      EXPECT_EQ(contents(home() / "pairings.json"), before) << "byte for byte";
    }
  }

  // The next start drops the open offer, and only it.
  writeFile(home() / "pairings.json", before);
  // The hub has now seen neither phone, not even the older one, so a withdrawal that went by the
  // hub's record alone would take that one too.
  onboarding->seen = std::map<std::string, Date>{};
  model->startPairing("One");
  const std::string first = model->pairingOffer()->pairing.id;
  model->startPairing("Two");
  loop.settle();
  std::vector<std::string> ids;
  for (const Pairing& p : PairingStore(home()).all()) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::string>{phone, model->pairingOffer()->pairing.id}));
  EXPECT_NE(ids[1], first);

  // Ending with no offer asks nobody.
  model->endPairing();
  loop.settle();
  // Read after the open offer has ended and its question is answered, so the comparison below
  // covers the call without an offer alone.
  const int asked = onboarding->asked;
  bool done = false;
  model->endPairing([&] { done = true; });
  EXPECT_TRUE(done);
  EXPECT_EQ(onboarding->asked, asked);
}

// The form of the argument is checked before anything is touched, so a shortened ID, a lengthened
// one or a path leaves the list, the test and the image file as they were.
TEST_F(MacModelPhones, ForgetTakesOnlyAKeyIDAndDropsThePhonesTest) {
  tester->reply = [&](const std::string& keyID) { return testRequest("t1", keyID, 0); };
  model->sendTest(phone);
  loop.settle();
  const fs::path qr = PairingStore(home()).qrURL(phone);
  writeFile(qr, "png");
  std::string upper = phone;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& bad : {upper, phone.substr(1), phone + "0", std::string("../pairings.json")}) {
    model->forget(bad);
  }
  EXPECT_EQ(model->pairings().size(), 1u);
  EXPECT_EQ(model->phoneTests().size(), 1u);
  EXPECT_TRUE(fs::exists(qr));

  model->forget(phone);
  EXPECT_TRUE(model->pairings().empty());
  EXPECT_TRUE(PairingStore(home()).all().empty());
  EXPECT_FALSE(fs::exists(qr));
  EXPECT_EQ(model->phoneTest(phone, clock.date()), PhoneTestState::idle());
  // Twice is harmless.
  model->forget(phone);
  EXPECT_TRUE(model->pairings().empty());
}

TEST_F(MacModelTest, TheIncomingUpdateReadsVersionAndBuild) {
  model->noteUpdate({Updater::Phase::Staged{{"1.4", 52}}});
  EXPECT_EQ(model->incomingUpdate(), "1.4 (52)");
  model->noteUpdate({Updater::Phase::Installing{{"2.0", 7}}});
  EXPECT_EQ(model->incomingUpdate(), "2.0 (7)");
  model->noteUpdate({Updater::Phase::Idle{}});
  EXPECT_EQ(model->incomingUpdate(), std::nullopt);
}

TEST_F(MacModelTest, EachCheckResultSetsItsLine) {
  // The order of the rows matters for the count below. Neighbouring lines differ throughout:
  // checking, up to date, failed, up to date, downloading, none, up to date. Starting from no
  // line, that makes seven changes; rows swapped so that two equal lines meet would give fewer.
  const std::pair<std::optional<Check>, std::optional<UpdateCheckLine>> cases[] = {
      {std::nullopt, UpdateCheckLine::checking},
      {Check{Check::AlreadyTried{57}}, UpdateCheckLine::upToDate},
      {Check{Check::Rejected{"bad signature"}}, UpdateCheckLine::failed},
      {Check{Check::NoChannel{}}, UpdateCheckLine::upToDate},
      {Check{Check::WaitingForDownload{}}, UpdateCheckLine::downloading},
      {Check{Check::Staged{{"1.5", 60}}}, std::nullopt},
      {Check{Check::UpToDate{}}, UpdateCheckLine::upToDate},
  };
  int told = 0;
  model->observe(MacModel::Field::updateCheck, [&] { ++told; });
  for (const auto& [result, line] : cases) {
    model->noteUpdateCheck(result);
    EXPECT_EQ(model->updateCheck(), line);
  }
  EXPECT_EQ(told, 7);
  model->noteUpdateCheck(Check{Check::NoChannel{}});
  EXPECT_EQ(told, 7) << "an equal line is not written";
}

TEST_F(MacModelTest, TheDownloadingLineGoesAfterTwoMinutesWithoutNews) {
  const auto advance = [&](Clock::duration span) {
    clock.advance(span);
    loop.settle();
  };
  model->noteUpdateCheck(Check{Check::WaitingForDownload{}});
  // Lets the wait reach the clock before time moves; otherwise its 120 s would be counted from a
  // later moment.
  loop.settle();
  EXPECT_TRUE(model->updateWaiting());
  advance(120s - 1ms);
  EXPECT_EQ(model->updateCheck(), UpdateCheckLine::downloading);
  advance(1ms);
  EXPECT_EQ(model->updateCheck(), std::nullopt);
  EXPECT_FALSE(model->updateWaiting());

  // A second note restarts the window: gone 120 s after it, not after the first.
  model->noteUpdateCheck(Check{Check::WaitingForDownload{}});
  loop.settle();
  advance(100s);
  model->noteUpdateCheck(Check{Check::WaitingForDownload{}});
  loop.settle();
  // The second note has replaced the first wait. Were both left, the first would end at 120 s and
  // take away a line due to stay until 220 s.
  EXPECT_EQ(clock.waiting(), 1u);
  advance(119s);
  EXPECT_EQ(model->updateCheck(), UpdateCheckLine::downloading) << "at 219 s";
  advance(1s);
  EXPECT_EQ(model->updateCheck(), std::nullopt) << "at 220 s";

  // Any other note cancels it.
  model->noteUpdateCheck(Check{Check::WaitingForDownload{}});
  loop.settle();
  model->noteUpdateCheck(Check{Check::Staged{{"1.5", 60}}});
  loop.settle();
  EXPECT_EQ(clock.waiting(), 0u);
  EXPECT_FALSE(model->updateWaiting());
  model->noteUpdateCheck(Check{Check::WaitingForDownload{}});
  loop.settle();
  model->noteUpdateCheck(Check{Check::UpToDate{}});
  // Goes well past the 120 s of the cancelled wait, which must not clear the newer line.
  advance(200s);
  EXPECT_EQ(model->updateCheck(), UpdateCheckLine::upToDate);

  // A model that goes ends its wait.
  model->noteUpdateCheck(Check{Check::WaitingForDownload{}});
  loop.settle();
  model.reset();
  loop.settle();
  EXPECT_EQ(clock.waiting(), 0u);
}

// The argument says whether a confirmation is open. An unchecked hub and pending requests both
// come before it, which is why passing true still gives their texts.
TEST_F(MacModelTest, TheBlockerGivesTheFirstReasonInOrder) {
  EXPECT_EQ(model->updateBlocker(true), "hub not checked yet");
  // The list takes 1 s to come, and until then the hub does not count as checked, although its
  // stream is open.
  hub->script.push_back({.pending = {request("a")}, .loadTime = 1s});
  model->start();
  loop.settle();
  EXPECT_EQ(model->updateBlocker(false), "hub not checked yet");
  run(1s);
  EXPECT_EQ(model->updateBlocker(true), "1 pending request");
  send("request.created", request("b"));
  send("request.created", request("c"));
  EXPECT_EQ(model->updateBlocker(false), "3 pending requests");
  for (const char* id : {"a", "b", "c"}) send("request.resolved", request(id));
  EXPECT_EQ(model->updateBlocker(true), "confirmation open");
  EXPECT_EQ(model->updateBlocker(false), std::nullopt);

  // Set one by one: GCC 12 takes a designated temporary's maps for uninitialised.
  MacModel::Fixture shown;
  shown.hub = HubStatus::online;
  shown.pairingLink = "velmo://pair";
  EXPECT_EQ(MacModel::fixture(shown, executors())->updateBlocker(false), "pairing open");
  shown.pairingLink.reset();
  EXPECT_EQ(MacModel::fixture(shown, executors())->updateBlocker(false), std::nullopt);
}

}  // namespace
}  // namespace velmo::testing
