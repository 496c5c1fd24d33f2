// The app's model of the hub over a scripted hub on one loop and a manual clock: the reconnect
// ladder, how the list and the stream's events are applied, the chime rule, phone tests and
// demos, and that a stopped loop changes nothing.

#include "VelmoBridgeCore/Hub/HTTPHubEventSource.h"
#include "tests/VelmoMacUI/MacModelTesting.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velmo::testing {
namespace {

std::vector<double> seconds(const std::vector<Clock::duration>& spans) {
  std::vector<double> out;
  for (const auto span : spans) out.push_back(std::chrono::duration<double>(span).count());
  return out;
}

// The waits between attempts are 0.1, 0.25, 0.5, 1, 2, 4, 8 and then 15 s, where they stop
// growing: 15.85 is followed by 30.85 and 45.85. The ten failures write the status once, since
// offline after offline is no change.
TEST_F(MacModelTest, AHubDownFromTheStartIsTriedOnTheLadderAndNeverShownConnectingAgain) {
  std::vector<HubStatus> seen;
  model->observe(MacModel::Field::hub, [&] { seen.push_back(model->hub()); });
  EXPECT_EQ(model->hub(), HubStatus::connecting);
  model->start();
  loop.settle();
  run(46s);
  EXPECT_THAT(seconds(hub->attempts),
              ::testing::Pointwise(::testing::DoubleNear(1e-9),
                                   {0.0, 0.1, 0.35, 0.85, 1.85, 3.85, 7.85, 15.85, 30.85, 45.85}));
  EXPECT_EQ(seen, std::vector<HubStatus>{HubStatus::offline});

  // Up at last: online with its pending asks, oldest first.
  hub->script.push_back({.pending = {request("b", Kind::question, 5), request("a", Kind::permission, 1)}});
  // The next attempt is due at 60.85 s; the clock stands at 46 s and stops at 61 s.
  run(15s);
  EXPECT_EQ(model->hub(), HubStatus::online);
  EXPECT_EQ(pendingIDs(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(seen, (std::vector<HubStatus>{HubStatus::offline, HubStatus::online}));
}

TEST_F(MacModelTest, AStreamLostAfterWorkingEmptiesPendingKeepsNoticesAndStartsTheLadderAgain) {
  startOnline({request("a")});
  run(2s);
  send("notice", request("n", Kind::notice));
  hub->feed->finish();
  loop.settle();
  EXPECT_EQ(model->hub(), HubStatus::offline);
  EXPECT_TRUE(model->pending().empty());
  ASSERT_EQ(model->notices().size(), 1u);
  EXPECT_EQ(model->menuBarIcon(), (MenuBarIcon{MenuBarGlyph::Kind::hubDown, std::nullopt}));

  // Stops at 3 s. The attempt after 2.85 s would come a full second later, at 3.85 s, and so is
  // not in the list.
  run(1s);
  // Lost at 2 s: tried again 0.1 s later, then 0.25 s after that failure.
  EXPECT_THAT(seconds(hub->attempts), ::testing::Pointwise(::testing::DoubleNear(1e-9), {0.0, 2.1, 2.35, 2.85}));
  EXPECT_EQ(model->notices().size(), 1u);
}

// "Hub offline" says why in the log: a refused token from a refused connection, a stream that
// failed from one that ended; a cause once until a connection works again.
TEST_F(MacModelTest, WhyTheHubWentOfflineIsLoggedOncePerCause) {
  const auto refused = [](int status) {
    return ScriptedHub::Connection{.up = false,
                                   .failure = std::make_exception_ptr(HTTPHubEventSource::SourceError::status(status))};
  };
  // Four refusals and then a connection that works. The waits between them add up to 0.1 + 0.25 +
  // 0.5 + 1 = 1.85 s, so 2 s are enough. Each cause comes twice in a row and is logged once.
  hub->script = {refused(401), refused(401), {.up = false}, {.up = false}, {}};
  model->start();
  run(2s);
  ASSERT_EQ(model->hub(), HubStatus::online);
  EXPECT_EQ(logged, (std::vector<std::string>{"app: hub unreachable: HTTPHubEventSource.SourceError 401",
                                              "app: hub unreachable: curl 7"}));

  hub->feed->finish(std::make_exception_ptr(URLError(28)));
  // The script is empty, so the retries 0.1, 0.35 and 0.85 s after the loss are all refused with
  // curl 7. That cause is logged again, but once, because a connection has worked since it was
  // last named.
  run(1s);
  hub->script = {{}};
  run(1s);
  hub->feed->finish();
  run(1s);
  EXPECT_EQ(logged, (std::vector<std::string>{"app: hub unreachable: HTTPHubEventSource.SourceError 401",
                                              "app: hub unreachable: curl 7", "app: hub stream ended: curl 28",
                                              "app: hub unreachable: curl 7", "app: hub stream ended",
                                              "app: hub unreachable: curl 7"}));
}

TEST_F(MacModelTest, EventsDuringTheLoadApplyAfterTheListInOrderAndADuplicateChangesNothing) {
  hub->script.push_back({.pending = {request("a", Kind::permission, 10)}, .loadTime = 1s});
  model->start();
  loop.settle();
  // The stream is open while the list is still coming.
  ASSERT_TRUE(hub->feed);
  // Already in the list that is still loading. Applied after it, this event is a duplicate, so the
  // chime rings for b and c alone, twice and not three times.
  hub->feed->yield(frame("request.created", request("a", Kind::permission, 10)));
  hub->feed->yield(frame("request.created", request("b", Kind::permission, 10)));
  hub->feed->yield(frame("request.created", request("c", Kind::question, 3)));
  loop.settle();
  EXPECT_EQ(model->hub(), HubStatus::connecting);
  run(1s);
  // c is older; a and b share a time and keep the order they came in.
  EXPECT_EQ(pendingIDs(), (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_EQ(chime->rings, 2);

  int changes = 0;
  model->observe(MacModel::Field::pending, [&] { ++changes; });
  // None of the next five events may write the pending list: a known ID keeps its first copy,
  // title included; a notice or an already answered request is not added; resolving an unknown ID
  // removes nothing; and the type request.updated has no effect.
  VelmoRequest again = request("b", Kind::permission, 10);
  again.title = "changed";
  send("request.created", again);
  send("request.created", request("d", Kind::notice));
  send("request.created", request("e", Kind::permission, 0, State::answered));
  send("request.resolved", request("zz"));
  send("request.updated", request("f", Kind::permission, 10));
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(model->pending()[2].title, "Bash");
  EXPECT_EQ(chime->rings, 2);

  send("request.resolved", request("a"));
  EXPECT_EQ(pendingIDs(), (std::vector<std::string>{"c", "b"}));
  EXPECT_EQ(model->menuBarIcon(), (MenuBarIcon{MenuBarGlyph::Kind::pending, 2}));
}

TEST_F(MacModelTest, NoticesKeepTheLatestThreeNewestFirst) {
  startOnline();
  for (const char* id : {"n1", "n2", "n3", "n4"}) send("notice", request(id, Kind::notice));
  const auto ids = [&] {
    std::vector<std::string> out;
    for (const VelmoRequest& r : model->notices()) out.push_back(r.id);
    return out;
  };
  EXPECT_EQ(ids(), (std::vector<std::string>{"n4", "n3", "n2"}));
  // A notice that comes again moves to the front and is not listed twice, so n4 and n3 slide back
  // and nothing drops out.
  send("notice", request("n2", Kind::notice));
  EXPECT_EQ(ids(), (std::vector<std::string>{"n2", "n4", "n3"}));
  // Notices never ring, and resolving a request leaves them.
  send("request.resolved", request("n4", Kind::notice));
  EXPECT_EQ(ids().size(), 3u);
  EXPECT_EQ(chime->rings, 0);
}

struct ChimeCase {
  std::string name;
  bool soundsOn;
  std::optional<double> idle;
  bool locked;
  bool rings;
  // The presence questions expected, in the order they are asked.
  std::vector<std::string> asked;
};

// GoogleTest finds this by argument lookup and prints a case's name in its messages.
void PrintTo(const ChimeCase& c, std::ostream* out) { *out << c.name; }

class MacModelChime : public MacModelTest, public ::testing::WithParamInterface<ChimeCase> {};

TEST_P(MacModelChime, ANewRequestRingsOnlyWhileSomebodyIsAtTheDesk) {
  const ChimeCase& c = GetParam();
  presence->idle = c.idle;
  presence->locked = c.locked;
  model->setSoundsOn(c.soundsOn);
  // The listed request arrives with the first load, the other one below as an event; the second
  // alone may ring.
  startOnline({request("listed")});
  EXPECT_TRUE(presence->asked.empty()) << "a loaded list asks nothing and never rings";
  send("request.created", request("new"));
  EXPECT_EQ(chime->rings, c.rings ? 1 : 0);
  EXPECT_EQ(presence->asked, c.asked);
}

// The limit of 120 s is exclusive: 119.9 rings and 120.0 does not. An unknown idle time counts as
// somebody there. The screen is asked about even when the idle time has already ruled out ringing,
// but with sounds off neither question is put. Test names may hold only letters, digits and
// underscores, hence idle119_9.
INSTANTIATE_TEST_SUITE_P(
    Table, MacModelChime,
    ::testing::Values(ChimeCase{"idle119_9", true, 119.9, false, true, {"idle", "screen"}},
                      ChimeCase{"idle120", true, 120.0, false, false, {"idle", "screen"}},
                      ChimeCase{"locked", true, 1.0, true, false, {"idle", "screen"}},
                      ChimeCase{"noIdleTime", true, std::nullopt, false, true, {"idle", "screen"}},
                      ChimeCase{"soundsOff", false, 1.0, false, false, {}}),
    [](const auto& info) { return info.param.name; });

TEST_F(MacModelTest, WithoutAPresenceSomebodyIsAlwaysThere) {
  // The fixture passes this pointer on when it builds a model, so it has to be cleared before
  // makeModel.
  presence.reset();
  makeModel();
  startOnline();
  send("request.created", request("new"));
  EXPECT_EQ(chime->rings, 1);
}

TEST_F(MacModelTest, SoundsOnReadsOnlyABooleanAndIsStoredOnEveryWrite) {
  // A string is not a boolean, so the setting falls back to on, whatever the text says.
  makeModel(R"({"VelmoSounds":"no"})");
  EXPECT_TRUE(model->soundsOn());
  makeModel(R"({"VelmoSounds":false})");
  EXPECT_FALSE(model->soundsOn());

  const auto file = temporary / "config" / "defaults.json";
  writeFile(file, R"({"Other":1,"VelmoSounds":"no"})");
  std::vector<std::string> writes;
  // Writes are caught in a list and do not reach the file. They hold the whole document, so the
  // unrelated key must come through unchanged while the string gives way to a boolean.
  auto defaults = UserDefaults::file(file, {.read = [](const std::filesystem::path& f) -> std::optional<std::string> {
                                              return contents(f);
                                            },
                                            .write = [&](const std::filesystem::path&, std::string_view text) {
                                              writes.emplace_back(text);
                                            }});
  MacModel stored(MacModel::Dependencies{.clock = &clock, .defaults = std::move(defaults)},
                  MacModel::Executors{&loop.io, [](MacModel::Task task) { task(); }});
  int told = 0;
  stored.observe(MacModel::Field::soundsOn, [&] { ++told; });
  // Sounds already read as on, so observers hear nothing, yet the value is stored. The call after
  // it changes the value and does both: one notification, two writes.
  stored.setSoundsOn(true);
  stored.setSoundsOn(false);
  EXPECT_EQ(told, 1);
  EXPECT_EQ(writes, (std::vector<std::string>{"{\"Other\":1,\"VelmoSounds\":true}\n",
                                              "{\"Other\":1,\"VelmoSounds\":false}\n"}));
}

TEST_F(MacModelTest, TestRequestsMoveThePhonesTestStateAndDemosGoOnlyToDemos) {
  VelmoRequest listed = request("t1", Kind::test, 0);
  listed.target = "phone-a";
  VelmoRequest demo = request("d1", Kind::test, 0);
  demo.demo = DemoCard{"claude"};
  startOnline({listed, demo});
  ASSERT_EQ(model->phoneTests().size(), 1u);
  EXPECT_EQ(model->phoneTests().at("phone-a"), PhoneTestState::waiting("t1", at(0), at(600)));
  EXPECT_TRUE(model->demos().empty()) << "a listed demo is the onboarding's to see";

  // A newer test for the phone; the older one settling then counts for nothing.
  VelmoRequest newer = request("t2", Kind::test, 30);
  newer.target = "phone-a";
  // The test's own expiry is used, 90 s, and not 600 s from its creation, which would be 630 s.
  newer.expiresAt = at(90);
  send("request.created", newer);
  EXPECT_EQ(model->phoneTests().at("phone-a"), PhoneTestState::waiting("t2", at(30), at(90)));
  // The phone's state now belongs to t2, so the end of t1 must not touch it.
  listed.state = State::expired;
  send("request.resolved", listed);
  EXPECT_EQ(model->phoneTests().at("phone-a"), PhoneTestState::waiting("t2", at(30), at(90)));

  run(5s);
  newer.state = State::answered;
  newer.answer = VelmoAnswer::ack();
  newer.answer->via = VelmoAnswer::Channel::icloud;
  send("request.resolved", newer);
  EXPECT_EQ(model->phoneTests().at("phone-a"), PhoneTestState::received(clock.date(), VelmoAnswer::Channel::icloud));

  // Demos: every event records the latest copy; the first one no longer pending settles it.
  send("request.created", demo);
  EXPECT_EQ(model->demos().at("d1"), demo);
  EXPECT_TRUE(model->demoSettledAt().empty());
  demo.state = State::answered;
  send("request.resolved", demo);
  // Taken before the clock moves on. The demo is closed 3 s later, which replaces the stored copy
  // but must leave the time of its first settling.
  const Date settled = clock.date();
  run(3s);
  demo.state = State::closed;
  send("notice", demo);
  EXPECT_EQ(model->demos().at("d1").state, State::closed);
  EXPECT_EQ(model->demoSettledAt().at("d1"), settled);
  EXPECT_TRUE(model->pending().empty());
  EXPECT_TRUE(model->notices().empty());
  EXPECT_EQ(model->phoneTests().size(), 1u);
}

TEST_F(MacModelTest, NothingFromAStoppedLoopChangesTheModel) {
  startOnline({request("a")});
  // Handed over but not yet applied when the loop stops.
  hub->feed->yield(frame("request.created", request("b")));
  hub->feed->yield(frame("notice", request("n", Kind::notice)));
  loop.io.restart();
  // Runs at most one handler, which leaves the two events part of the way to the model when it is
  // stopped. restart() is needed first, because an io_context that has run out of work stays
  // stopped until then.
  loop.io.poll_one();
  model->stop();
  loop.settle();
  run(1s);
  // Stopping freezes what the model shows: it does not go offline, empty its list or try the hub
  // again.
  EXPECT_EQ(model->hub(), HubStatus::online);
  EXPECT_EQ(pendingIDs(), std::vector<std::string>{"a"});
  EXPECT_TRUE(model->notices().empty());
  EXPECT_FALSE(model->running());
  EXPECT_EQ(hub->attempts.size(), 1u);

  // A later start is a new loop.
  hub->script.push_back({.pending = {request("c")}});
  model->start();
  loop.settle();
  EXPECT_EQ(pendingIDs(), std::vector<std::string>{"c"});
}

// The script is empty, so the first attempt is refused and the loop is left waiting for its next
// one. Destroying the model has to end that wait; otherwise a second attempt would come 0.1 s
// later.
TEST_F(MacModelTest, ALoopThatWaitsEndsWhenTheModelGoes) {
  model->start();
  loop.settle();
  EXPECT_EQ(clock.waiting(), 1u);
  model.reset();
  loop.settle();
  EXPECT_EQ(clock.waiting(), 0u);
  run(1s);
  EXPECT_EQ(hub->attempts.size(), 1u);
}

TEST_F(MacModelTest, TheIconFollowsTheHubAndThePendingList) {
  std::vector<MenuBarIcon> told;
  model->observe(MacModel::Field::menuBarIcon, [&] { told.push_back(model->menuBarIcon()); });
  EXPECT_EQ(model->menuBarIcon(), (MenuBarIcon{MenuBarGlyph::Kind::hubDown, std::nullopt}));
  startOnline();
  send("request.created", request("a"));
  send("request.created", request("b"));
  // Going online with an empty list is one change of icon, and each new request is another,
  // because the count is part of the icon.
  EXPECT_EQ(told, (std::vector<MenuBarIcon>{{MenuBarGlyph::Kind::idle, std::nullopt},
                                            {MenuBarGlyph::Kind::pending, 1},
                                            {MenuBarGlyph::Kind::pending, 2}}));
}

TEST(MacModelVersion, TheVersionLineShowsABuildOnlyWhenThereIsOne) {
  Loop loop;
  const auto line = [&](std::optional<std::string> build) {
    return MacModel(MacModel::Dependencies{.version = "1.4", .build = std::move(build)},
                    MacModel::Executors{&loop.io, [](MacModel::Task task) { task(); }})
        .versionLine();
  };
  EXPECT_EQ(line(std::nullopt), "1.4");
  // An empty build counts as none, so no empty brackets appear.
  EXPECT_EQ(line(""), "1.4");
  EXPECT_EQ(line("57"), "1.4 (57)");
}

// The screen outweighs the idle time: with the screen unavailable, even input at this very moment,
// 0 s idle, means nobody is there.
TEST(MacModelDesk, SomebodyIsAtTheDeskBelowTheLimitAndNeverAtAnUnavailableScreen) {
  EXPECT_TRUE(MacModel::someoneAtTheDesk(119.9, false));
  EXPECT_FALSE(MacModel::someoneAtTheDesk(120, false));
  EXPECT_TRUE(MacModel::someoneAtTheDesk(std::nullopt, false));
  EXPECT_FALSE(MacModel::someoneAtTheDesk(std::nullopt, true));
  EXPECT_FALSE(MacModel::someoneAtTheDesk(0, true));
}

}  // namespace
}  // namespace velmo::testing
