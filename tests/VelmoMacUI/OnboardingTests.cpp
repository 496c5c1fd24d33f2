// The onboarding's store and model: the stored record and its readers' failures, the launch
// rule, and the model's steps, pairing watcher and demo over a scripted hub on a manual clock.

#include "VelmoBridgeCore/Hub/HubAnswerer.h"
#include "VelmoMacUI/Onboarding/OnboardingModel.h"
#include "VelmoMacUI/Onboarding/OnboardingStore.h"
#include "VelmoMacUI/Setup/SetupModel.h"
#include "VelmoShared/Pairing/PairingStore.h"
#include "tests/VelmoMacUI/MacModelTesting.h"
#include "tests/VelmoMacUI/SetupTesting.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>


namespace velmo::testing {
namespace {

namespace fs = std::filesystem;
using Step = OnboardingModel::Step;
using Phone = OnboardingModel::Phone;
using Demo = OnboardingModel::Demo;
using Decision = VelmoAnswer::Decision;

// Thrown by both calls of FakeHub when a test scripts a failure. It carries no message, as the
// tests look only at what the model does afterwards.
struct HubDown : std::exception {};

}  // namespace
}  // namespace velmo::testing

namespace velmo {
// GoogleTest finds this by argument-dependent lookup, so it has to stand in velmo beside the type;
// in the tests' unnamed namespace it would not be found, and a failed comparison would print raw
// bytes.
void PrintTo(const OnboardingPhone& phone, std::ostream* out) {
  *out << static_cast<int>(phone.state) << " " << phone.keyID << " " << phone.name;
}
void PrintTo(const OnboardingDemo& demo, std::ostream* out) {
  *out << static_cast<int>(demo.state) << " id " << demo.id << " allowed " << demo.allowed << " seconds " << demo.seconds;
}
}  // namespace velmo

namespace velmo::testing {
namespace {

// The reader needs an object whose done is the boolean true and whose at is a date string in whole
// seconds. The other cases answer false and none of them throws, so a damaged record reads the
// same as no record.
TEST(OnboardingStore, ReadsDoneOnlyFromAWholeRecord) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // none: no file
    bool done;
  };
  const Case cases[] = {
      {"no file", std::nullopt, false},
      {"finished", R"({"at":"2025-03-01T09:30:00Z","done":true})", true},
      {"date with a fraction of a second", R"({"at":"2025-03-01T09:30:00.250Z","done":true})", false},
      {"further members ignored", R"({"at":"2025-03-01T09:30:00Z","done":true,"by":"cli"})", true},
      {"not done", R"({"at":"2025-03-01T09:30:00Z","done":false})", false},
      {"no date", R"({"done":true})", false},
      {"no done", R"({"at":"2025-03-01T09:30:00Z"})", false},
      {"date not ISO", R"({"at":"1 March 2025","done":true})", false},
      {"date a number", R"({"at":1740821400,"done":true})", false},
      {"done a string", R"({"at":"2025-03-01T09:30:00Z","done":"true"})", false},
      {"not an object", R"([true])", false},
      {"not JSON", "done", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new home for each case keeps one case's record from being read by the next.
    TemporaryHome home;
    const OnboardingStore store(home.path());
    // No value leaves the file absent, while the "empty" case writes a file of zero bytes: two
    // different paths in the reader, both ending in false.
    if (c.file) writeText(store.url(), *c.file);
    EXPECT_EQ(store.isDone(), c.done);
  }
}

TEST(OnboardingStore, MarkDoneMakesAPrivateFolderAndFileThatReadsBack) {
  TemporaryHome temporary;
  // Two levels are missing here, so markDone has to make the parents as well as the folder itself.
  const fs::path home = temporary / "missing" / "velmo";
  const OnboardingStore store(home);
  EXPECT_EQ(store.url(), home / "onboarding.json");
  // at(630) is 00:00:30, and the further 700 ms are cut off, not rounded up to 00:00:31. The cut
  // matters because the reader refuses a date with a fraction: a record written with one would
  // never read back as done.
  store.markDone(at(630) + std::chrono::milliseconds(700));
  EXPECT_EQ(readText(store.url()), R"({"at":"2025-01-01T00:00:30Z","done":true})");
  EXPECT_EQ(modeOf(home), 0700u);
  EXPECT_EQ(modeOf(store.url()), 0600u);
  EXPECT_TRUE(store.isDone());
  // The record is the only thing left in the folder, so no temporary file of the write stays
  // behind.
  EXPECT_EQ(filesIn(home), std::vector<fs::path>{store.url()});
}

TEST(OnboardingStore, MarkDoneReportsAFolderItCannotMake) {
  TemporaryHome temporary;
  // A plain file stands where a parent folder is needed, so the folder cannot be made. The store
  // lets the error out; closing the window in spite of it is the model's part, tested further
  // down.
  writeText(temporary / "file", "x");
  const OnboardingStore store(temporary / "file" / "velmo");
  EXPECT_THROW(store.markDone(at(0)), fs::filesystem_error);
}

// The rule takes the done flag and the number of pairings and reads no files. Either one is enough
// to keep the window shut: a phone paired without finishing, or a finished record with no phones
// left.
TEST(OnboardingStore, OpensAtLaunchOnlyWhenNotDoneAndNothingPaired) {
  EXPECT_TRUE(OnboardingStore::opensAtLaunch(false, 0));
  EXPECT_FALSE(OnboardingStore::opensAtLaunch(false, 1));
  EXPECT_FALSE(OnboardingStore::opensAtLaunch(true, 0));
  EXPECT_FALSE(OnboardingStore::opensAtLaunch(true, 2));
}

// The hub's side of the onboarding: each presence poll takes `replyTime` on the manual clock and
// gives the next scripted map (nullopt throws; past the script, an empty map).
class FakeHub final : public HubOnboarding {
 public:
  FakeHub(boost::asio::any_io_executor executor, ManualClock& clock) : executor_(std::move(executor)), clock_(clock) {}

  // An entry is taken when a reply is given, not when its poll begins. A test can therefore fill
  // the script while a poll is already on its way and still decide what that poll returns.
  std::deque<std::optional<std::map<std::string, Date>>> seen;
  std::optional<VelmoRequest> demoReply;  // none throws
  Clock::duration replyTime = 100ms;
  std::vector<Clock::duration> polls;  // when each poll began, since the start
  std::vector<std::string> demosAsked;
  // Presence polls that have begun and not yet replied; demo sends are not counted. The highest
  // value is kept beside it, and a highest value of 1 proves that two watchers never polled at
  // once.
  int inFlight = 0;
  int mostInFlight = 0;

  boost::asio::awaitable<std::map<std::string, Date>> presence() override {
    polls.push_back(clock_.now() - start_);
    mostInFlight = std::max(mostInFlight, ++inFlight);
    co_await wait();
    // Counted down before a scripted failure is thrown, or one failed poll would make later ones
    // look overlapping.
    --inFlight;
    std::optional<std::map<std::string, Date>> next = std::map<std::string, Date>{};
    if (!seen.empty()) {
      next = std::move(seen.front());
      seen.pop_front();
    }
    if (!next) throw HubDown();
    co_return *next;
  }
  // The key is taken by value because the coroutine is suspended while it waits, and a reference
  // could outlive its string. The request is noted before the wait, so a send that fails is seen
  // too. Unlike the presence script, demoReply is not used up and serves later sends until a test
  // changes it.
  boost::asio::awaitable<VelmoRequest> sendDemo(std::string keyID) override {
    demosAsked.push_back(keyID);
    co_await wait();
    if (!demoReply) throw HubDown();
    co_return *demoReply;
  }

 private:
  boost::asio::awaitable<void> wait() {
    // The timer runs on the manual clock, so a reply arrives only when a test moves the time on by
    // replyTime.
    Timer timer(executor_, clock_);
    co_await timer.waitFor(replyTime);
  }

  boost::asio::any_io_executor executor_;
  ManualClock& clock_;
  // Must stay below clock_, which its initializer reads: members are initialized in the order of
  // their declaration.
  Clock::time_point start_ = clock_.now();
};

// Counts the setup model's reads of the world.
struct CountingServices final : LoginServices {
  // Mutable because the interface's status is const, yet has to count its calls.
  mutable int asked = 0;
  ServiceStatus status(AppService) const override {
    ++asked;
    return ServiceStatus::notRegistered;
  }
  void registerService(AppService) const override {}
  void unregisterService(AppService) const override {}
  void openLoginItemsSettings() const override {}
};

// Builds the request a hub gives back for a demo. Without a decision the answer stays unset even
// when the state is answered, which one of the demo cases below needs.
VelmoRequest demoRequest(std::string id, State state = State::pending, std::optional<Decision> decision = {}) {
  VelmoRequest out = request(std::move(id), Kind::test, 0, state);
  out.agent = VelmoRequest::testAgent;
  out.demo = DemoCard{"claude"};
  if (decision) {
    out.answer.emplace();
    out.answer->decision = decision;
  }
  return out;
}

// The table cases reach into the fixture, so all of it is public.
class OnboardingModelTest : public MacModelTest {
 public:
  using MacModelTest::clock;
  using MacModelTest::executors;
  using MacModelTest::loop;
  using MacModelTest::model;
  using MacModelTest::run;
  using MacModelTest::temporary;

  void SetUp() override {
    MacModelTest::SetUp();
    SetupDependencies setupDependencies = dependencies(setupHome);
    setupDependencies.services = services;
    // With inline executors a refresh has done its reads by the time it returns, and refreshes()
    // relies on that when it takes the difference of two counts.
    setup = std::make_unique<SetupModel>(std::move(setupDependencies), SetupModel::Executors::inlined());
    makeOnboarding();
  }
  // Hub calls and sleeps still on their way finish before the clock goes.
  void TearDown() override {
    // The model goes first so that it starts nothing new during the run. The run then covers a
    // full sleep and two replies: with the 1 s sleeps and 100 ms replies of these tests, 1.2 s.
    onboarding.reset();
    run(OnboardingModel::pollInterval + fakeHub->replyTime * 2);
    MacModelTest::TearDown();
  }
  // Replaces the model under test; a case that needs no hub passes false, and the model then gets
  // a null one.
  void makeOnboarding(bool withHub = true) {
    // Resetting first ends the old model before the new one is built. Plain assignment would build
    // the new one while the old one still lived.
    onboarding.reset();
    OnboardingModel::Sleep timer = OnboardingModel::timerSleep(executors(), clock);
    // The real timer is wrapped, not replaced: the wrapper notes the span asked for and then waits
    // on the manual clock, so a test can check both the length of the sleeps and their effect.
    OnboardingModel::Sleep sleep = [this, timer](Clock::duration span, OnboardingModel::Task wake) {
      sleeps.push_back(span);
      timer(span, std::move(wake));
    };
    onboarding = std::make_unique<OnboardingModel>(*model, *setup, withHub ? fakeHub : nullptr,
                                                   OnboardingStore(home()), sleep, [this] { return clock.date(); },
                                                   executors());
    onboarding->setOnClose([this] { ++closes; });
  }
  fs::path home() const { return temporary / "velmo"; }
  fs::path file() const { return home() / "onboarding.json"; }
  // One presence poll's worth of waiting: its reply and the second after it.
  void pollOnce() { run(1100ms); }
  // Measures how many service reads one refresh costs, so that no test has to fix that number. The
  // counter is put back afterwards: if it stood at 5 and a refresh read 3, the result is 3 and the
  // counter is 5 again.
  int refreshes() const {
    const int before = services->asked;
    setup->refresh();
    const int each = services->asked - before;
    services->asked = before;
    return each;
  }

  SetupHome setupHome;
  std::shared_ptr<CountingServices> services = std::make_shared<CountingServices>();
  std::shared_ptr<FakeHub> fakeHub = std::make_shared<FakeHub>(loop.executor(), clock);
  // Declared before onboarding, which is built on it, so that it is destroyed after it.
  std::unique_ptr<SetupModel> setup;
  std::unique_ptr<OnboardingModel> onboarding;
  // Spans of the sleeps asked for through makeOnboarding's wrapper; models that a case builds by
  // itself leave nothing here.
  std::vector<Clock::duration> sleeps;
  int closes = 0;
};

// Each case acts on a new onboarding model and then checks it, while the main model, the hub and
// the home are shared by the whole table.
TEST_F(OnboardingModelTest, StepsSideEffectsAndFinishing) {
  struct Case {
    const char* name;
    std::function<void(OnboardingModelTest&)> act;
    std::function<void(OnboardingModelTest&)> check;
  };
  const Case cases[] = {
      {"back on welcome changes nothing",
       [](auto& t) { t.onboarding->back(); },
       [](auto& t) {
         EXPECT_EQ(t.onboarding->step(), Step::welcome);
         EXPECT_EQ(t.closes, 0);
       }},
      {"next walks the steps, and on done finishes",
       [](auto& t) {
         // Four calls lead from welcome to done. Reaching done writes nothing yet; the fifth call,
         // made on done, writes the record and closes.
         for (int i = 0; i < 4; ++i) t.onboarding->next();
         EXPECT_EQ(t.onboarding->step(), Step::done);
         EXPECT_FALSE(fs::exists(t.file()));
         t.onboarding->next();
       },
       [](auto& t) {
         EXPECT_EQ(readText(t.file()), R"({"at":")" + VelmoJSON::formatDate(t.clock.date()) + R"(","done":true})");
         EXPECT_EQ(t.closes, 1);
       }},
      {"agents refreshes the setup model each time, also when already there",
       [](auto& t) {
         // The cost of one refresh is measured first and the counter then set to zero, so the two
         // visits must add up to exactly twice that cost.
         const int each = t.refreshes();
         t.services->asked = 0;
         t.onboarding->go(Step::agents);
         t.onboarding->go(Step::agents);
         EXPECT_EQ(t.services->asked, 2 * each);
       },
       [](auto& t) { EXPECT_EQ(t.onboarding->step(), Step::agents); }},
      {"pair with no phone starts no watcher",
       [](auto& t) { t.onboarding->go(Step::pair); },
       [](auto& t) {
         // Three seconds would hold several polls, as a watcher's first comes at once and the next
         // 1.1 s later.
         t.run(3s);
         EXPECT_FALSE(t.onboarding->watching());
         EXPECT_TRUE(t.fakeHub->polls.empty());
       }},
      {"a connected phone on pair starts no watcher",
       [](auto& t) {
         t.onboarding->go(Step::pair);
         t.onboarding->showQR();
         // The key exists only after showQR, so the reply can be scripted only now. That is still
         // in time, because FakeHub reads its script when it replies.
         t.fakeHub->seen.push_back(std::map<std::string, Date>{{t.onboarding->phone().keyID, at(0)}});
         t.pollOnce();
         ASSERT_EQ(t.onboarding->phone().state, Phone::State::connected);
         t.onboarding->go(Step::test);
         t.onboarding->go(Step::pair);
       },
       [](auto& t) {
         t.run(3s);
         EXPECT_FALSE(t.onboarding->watching());
         // The one poll is the one that found the phone; coming back to pair added none.
         EXPECT_EQ(t.fakeHub->polls.size(), 1u);
       }},
      {"finish without a store closes and writes nothing",
       [](auto& t) {
         // Built by hand, since makeOnboarding always gives a store. The sleep drops its task, so
         // nothing that waits on it would ever go on.
         t.onboarding = std::make_unique<OnboardingModel>(*t.model, *t.setup, t.fakeHub, std::nullopt,
                                                          [](Clock::duration, OnboardingModel::Task) {},
                                                          [&t] { return t.clock.date(); }, t.executors());
         t.onboarding->setOnClose([&t] { ++t.closes; });
         t.onboarding->finish();
       },
       [](auto& t) {
         EXPECT_EQ(t.closes, 1);
         EXPECT_FALSE(fs::exists(t.file()));
       }},
      {"a completion write that fails still closes",
       [](auto& t) {
         // The same obstacle as in the store's test: markDone throws here, and finish has to go on
         // to close regardless.
         writeText(t.temporary / "blocked", "x");
         t.onboarding = std::make_unique<OnboardingModel>(*t.model, *t.setup, t.fakeHub,
                                                          OnboardingStore(t.temporary / "blocked" / "velmo"),
                                                          [](Clock::duration, OnboardingModel::Task) {},
                                                          [&t] { return t.clock.date(); }, t.executors());
         t.onboarding->setOnClose([&t] { ++t.closes; });
         t.onboarding->finish();
       },
       [](auto& t) { EXPECT_EQ(t.closes, 1); }},
      {"closing writes nothing, does not close again, and ends the offer",
       [](auto& t) {
         t.onboarding->showQR();
         ASSERT_TRUE(t.model->pairingOffer());
         t.onboarding->closed();
       },
       [](auto& t) {
         EXPECT_FALSE(fs::exists(t.file()));
         // closed() is told of a window that is already closing. If it called the close handler,
         // closing would set off another close.
         EXPECT_EQ(t.closes, 0);
         EXPECT_FALSE(t.model->pairingOffer());
         EXPECT_FALSE(t.model->pairingImage());
         EXPECT_FALSE(t.onboarding->watching());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one home, so the record, the close count and the polls of the last one are
    // cleared first. Removing a file that is not there is no error.
    fs::remove(file());
    closes = 0;
    fakeHub->polls.clear();
    makeOnboarding();
    c.act(*this);
    c.check(*this);
    // Closing ends the case's watcher and offer, and the 200 ms after it let a reply still on its
    // way arrive before the next case clears the polls.
    onboarding->closed();
    run(fakeHub->replyTime * 2);
  }
}

TEST_F(OnboardingModelTest, TheWatcherFollowsTheWaitingPhoneUntilTheHubHasSeenIt) {
  onboarding->go(Step::pair);
  onboarding->showQR();
  const std::string key = onboarding->phone().keyID;
  EXPECT_EQ(onboarding->phone(), Phone::waiting(key, "iPhone"));
  EXPECT_TRUE(onboarding->watching());
  // Going to pair again starts no second watcher.
  onboarding->go(Step::pair);
  // The first reply names another phone, the second throws, and the third, past the script, is
  // empty. None of them may connect the waiting phone or stop the watcher.
  fakeHub->seen = {std::map<std::string, Date>{{"other", at(0)}}, std::nullopt};
  // Starts the first poll without moving the clock, which is why it is noted at 0 ms.
  loop.settle();
  run(2500ms);
  EXPECT_EQ(fakeHub->mostInFlight, 1);
  // The first poll at once, the next a second after each reply, a failed one ignored.
  EXPECT_THAT(fakeHub->polls, ::testing::ElementsAre(0ms, 1100ms, 2200ms));
  EXPECT_EQ(onboarding->phone().state, Phone::State::waiting);
  // A year-old sighting counts.
  fakeHub->seen = {std::map<std::string, Date>{{key, clock.date() - std::chrono::hours(24 * 365)}}};
  // The clock stands at 2.5 s. The third reply came at 2.3 s, so the fourth poll begins at 3.3 s
  // and its reply at 3.4 s connects the phone, well within these two seconds.
  run(2s);
  EXPECT_EQ(onboarding->phone(), Phone::connected(key, "iPhone"));
  EXPECT_FALSE(onboarding->watching());
  run(3s);
  // Still the four polls at 0, 1.1, 2.2 and 3.3 s: the watcher ended with the connection.
  EXPECT_EQ(fakeHub->polls.size(), 4u);
  EXPECT_THAT(sleeps, ::testing::Each(1s));
}

TEST_F(OnboardingModelTest, LeavingPairStopsTheWatcherAndComingBackStartsANewOne) {
  onboarding->go(Step::pair);
  onboarding->showQR();
  run(50ms);  // the first poll is on its way
  onboarding->go(Step::test);
  EXPECT_FALSE(onboarding->watching());
  const std::string key = onboarding->phone().keyID;
  // The poll on its way replies at 100 ms and will carry this very key. Only the model's having
  // left pair keeps the phone waiting.
  fakeHub->seen = {std::map<std::string, Date>{{key, at(0)}}};
  run(3s);
  // The reply that came after leaving changes nothing, and no further poll follows.
  EXPECT_EQ(fakeHub->polls.size(), 1u);
  EXPECT_EQ(onboarding->phone().state, Phone::State::waiting);
  // The phone is still the same waiting one, so going back is enough to watch again without a new
  // code. The new watcher polls at once and does not first sleep a second.
  onboarding->go(Step::pair);
  EXPECT_TRUE(onboarding->watching());
  run(50ms);
  EXPECT_EQ(fakeHub->polls.size(), 2u);
  EXPECT_EQ(fakeHub->mostInFlight, 1);
}

TEST_F(OnboardingModelTest, AModelGoneEndsItsWatcher) {
  onboarding->go(Step::pair);
  onboarding->showQR();
  run(50ms);
  // The model goes at 50 ms and the reply comes at 100 ms, so the code that resumes must notice
  // that its model is gone before touching it.
  onboarding.reset();
  run(3s);
  EXPECT_EQ(fakeHub->polls.size(), 1u);
}

TEST_F(OnboardingModelTest, WithoutAHubNothingIsPolledOrSent) {
  makeOnboarding(false);
  onboarding->go(Step::pair);
  onboarding->showQR();
  // There is a phone to send to, the one just shown the code, so it is the null hub alone that
  // stops this send.
  onboarding->sendDemo();
  run(2s);
  EXPECT_EQ(onboarding->phone().state, Phone::State::waiting);
  EXPECT_FALSE(onboarding->watching());
  EXPECT_FALSE(onboarding->sending());
  EXPECT_TRUE(fakeHub->polls.empty());
  EXPECT_TRUE(fakeHub->demosAsked.empty());
}

TEST_F(OnboardingModelTest, APairingThatCannotBeMadeLeavesThePhoneAsItWas) {
  fs::create_directories(home());
  writeText(home() / "pairings.json", "x");
  // Mode 0500 lets the folder be read but not written, so the new pairing cannot be saved. The
  // mode is put back before the checks, so that the temporary home can be removed even when one
  // fails.
  fs::permissions(home(), fs::perms(0500));
  onboarding->showQR();
  fs::permissions(home(), fs::perms(0700));
  // A user such as root is not bound by the mode bits. The pairing then succeeds and there is no
  // failure to test.
  if (!model->pairingError()) GTEST_SKIP() << "the folder stays writable for this user";
  EXPECT_EQ(onboarding->phone().state, Phone::State::none);
  EXPECT_FALSE(onboarding->watching());
}

TEST_F(OnboardingModelTest, TheDemoGoesToTheLatestPairingUnlessAPhoneIsBeingPaired) {
  EXPECT_FALSE(onboarding->demoTarget());
  onboarding->sendDemo();
  EXPECT_FALSE(onboarding->sending());
  fs::create_directories(home());
  const PairingStore store(home());
  const Pairing first = store.add("Early", at(0));
  // The later date beats at(0), and of the two at 300 the one added first is chosen.
  const Pairing tie = store.add("Tied", at(300));
  store.add("Also tied", at(300));
  // The pairings were written through a separate store, so the model has to read them from disk
  // before it knows them.
  model->refreshLocalState();
  const auto target = onboarding->demoTarget();
  ASSERT_TRUE(target);
  EXPECT_EQ(target->name, tie.name);
  EXPECT_EQ(target->keyID, tie.id);
  // A phone with a code on screen comes before the stored pairings, so the demo goes to the phone
  // the user is setting up.
  onboarding->showQR();
  EXPECT_EQ(onboarding->demoTarget()->keyID, onboarding->phone().keyID);
  (void)first;
}

TEST_F(OnboardingModelTest, SendingNeverOverlapsAndAFailureKeepsTheLastDemo) {
  fs::create_directories(home());
  const std::string key = PairingStore(home()).add("Phone", at(0)).id;
  model->refreshLocalState();
  EXPECT_EQ(onboarding->demo(), Demo{});
  fakeHub->demoReply = demoRequest("demo-1");
  int done = 0;
  // The first send stays open until the hub replies. The second finds it open and calls its own
  // handler without asking the hub, so done is 1 now and 2 after the reply, with one key in
  // demosAsked.
  onboarding->sendDemo([&] { ++done; });
  onboarding->sendDemo([&] { ++done; });
  EXPECT_EQ(done, 1);  // the second returned at once
  EXPECT_EQ(onboarding->demo().state, Demo::State::sending);
  run(200ms);
  EXPECT_EQ(done, 2);
  EXPECT_THAT(fakeHub->demosAsked, ::testing::ElementsAre(key));
  EXPECT_EQ(onboarding->demoID(), "demo-1");
  EXPECT_EQ(onboarding->demo(), (Demo{Demo::State::waiting, "demo-1"}));
  // The demo is handed to the main model's records, from which its later state is read.
  EXPECT_TRUE(model->demos().contains("demo-1"));

  // With no reply set, the hub throws. The state becomes failed but the id stays demo-1; the next
  // successful send then replaces both.
  fakeHub->demoReply.reset();
  onboarding->sendDemo();
  EXPECT_EQ(onboarding->demo().state, Demo::State::sending);
  run(200ms);
  EXPECT_EQ(onboarding->demo().state, Demo::State::failed);
  EXPECT_EQ(onboarding->demoID(), "demo-1");

  fakeHub->demoReply = demoRequest("demo-2");
  onboarding->sendDemo();
  EXPECT_EQ(onboarding->demo().state, Demo::State::sending);
  run(200ms);
  EXPECT_EQ(onboarding->demo(), (Demo{Demo::State::waiting, "demo-2"}));
}

TEST_F(OnboardingModelTest, TheDemoStateFromTheMainModelsRecord) {
  struct Case {
    const char* name;
    VelmoRequest request;
    std::optional<double> settledAfter;
    Demo expected;
  };
  using S = Demo::State;
  // Seconds are rounded to the nearest whole number but are at least 1: 0.4 gives 1, 1.49 gives 1
  // and 2.5 gives 3. Only the demo's own decisions and ack count as answers; an ordinary allow, or
  // no answer at all, shows as expired. The id is kept only while waiting.
  const Case cases[] = {
      {"allowed after 0.4 s", demoRequest("d", State::answered, Decision::demoAllow), 0.4, {S::answered, {}, true, 1}},
      {"denied after 2.5 s", demoRequest("d", State::answered, Decision::demoDeny), 2.5, {S::answered, {}, false, 3}},
      {"allowed after 1.49 s", demoRequest("d", State::answered, Decision::demoAllow), 1.49, {S::answered, {}, true, 1}},
      {"acknowledged after 12 s", demoRequest("d", State::answered, Decision::ack), 12, {S::acknowledged, {}, false, 12}},
      {"an answer that is no demo's", demoRequest("d", State::answered, Decision::allow), 3, {S::expired}},
      {"answered with no answer", demoRequest("d", State::answered), 3, {S::expired}},
      {"expired by the hub", demoRequest("d", State::expired), 600, {S::expired}},
      {"closed", demoRequest("d", State::closed), 5, {S::expired}},
      {"pending a day: no limit of our own", demoRequest("d"), std::nullopt, {S::waiting, "d"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases use the id "d", so a new main model keeps the record of one from deciding the
    // next.
    makeModel();
    auto fixture = OnboardingModel::fixture(Step::test, *model, *setup, {}, c.request, c.settledAfter);
    EXPECT_EQ(fixture->demo(), c.expected);
    // Ends before the next round replaces the main model it was built on.
    fixture.reset();
  }
}

}  // namespace
}  // namespace velmo::testing

namespace velmo::testing {
namespace {

// Finishing and closing end the offer as the main model ends any: a code whose phone the hub
// never saw takes its pairing with it, one the hub has seen stays.
TEST_F(OnboardingModelTest, EndingTheWindowWithdrawsANeverSeenOffer) {
  struct Case {
    const char* name;
    bool finish;
    bool seen;
  };
  const Case cases[] = {
      {"finish, never seen", true, false},
      {"close, never seen", false, false},
      {"close, seen", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home());
    // The main model gets the same fake hub as the onboarding, so the scripted presence also
    // decides whether it keeps the pairing.
    makeModel("{}", [this](MacModel::Dependencies& d) { d.onboarding = fakeHub; });
    // Built after the main model, so that it works on the one just made.
    makeOnboarding();
    onboarding->showQR();
    ASSERT_EQ(model->pairings().size(), 1u);
    const std::string key = onboarding->phone().keyID;
    // Lets whatever showing the code has set going finish first, so that it cannot take the reply
    // scripted below.
    run(fakeHub->replyTime * 2);
    fakeHub->seen.clear();
    // Left unscripted, the hub answers with an empty map, which means that it never saw this
    // phone.
    if (c.seen) fakeHub->seen.push_back(std::map<std::string, Date>{{key, at(0)}});
    c.finish ? onboarding->finish() : onboarding->closed();
    run(fakeHub->replyTime * 2);
    EXPECT_FALSE(model->pairingOffer());
    EXPECT_EQ(model->pairings().size(), c.seen ? 1u : 0u);
    // Read through a new store, so the file on disk is checked as well as the model's list.
    EXPECT_EQ(PairingStore(home()).all().size(), c.seen ? 1u : 0u);
  }
}

}  // namespace
}  // namespace velmo::testing
