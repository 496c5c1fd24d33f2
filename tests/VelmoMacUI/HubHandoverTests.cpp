/*
 * Checks how the hub service is brought over an app update. Before the update prepare() leaves a
 * marker with the digest of the hub's program and whether the hub was enabled; after the restart
 * afterLaunch() reads it, compares the digest with the program now in place, and restarts, starts
 * or leaves the hub. It returns lines that tell what was done and removes a marker it has acted
 * on, so a second call does nothing. Fakes stand in for the service registration and systemctl,
 * while the files are real ones in a temporary home.
 */
#include "VelmoMacUI/Updater/HubHandover.h"

#include "Platform/LoginServices/SystemLoginServices.h"
#include "VelmoRelease/FileDigest.h"

#include "tests/Support/StrangersListener.h"
#include "tests/Support/TemporaryHome.h"
#include "tests/VelmoMacUI/FakeRunner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace velmo {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using Marker = HubHandover::Marker;

// The encoding is compared as text, so member order and the absence of spaces count. The inner
// parentheses keep the comma in the braces from splitting the macro's arguments.
TEST(HubHandoverMarker, IsCompactInItsOwnOrderAndNeedsHubWasEnabled) {
  EXPECT_EQ((Marker{"ab12", true}.encoded()), R"({"velmodSHA256":"ab12","hubWasEnabled":true})");
  // A missing digest leaves its member out instead of writing null.
  EXPECT_EQ((Marker{std::nullopt, false}.encoded()), R"({"hubWasEnabled":false})");
  EXPECT_EQ((Marker{"q\"\\", false}.encoded()), R"({"velmodSHA256":"q\"\\","hubWasEnabled":false})");

  struct Case {
    std::string bytes;
    std::optional<Marker> marker;
  };
  // Only hubWasEnabled decides whether this is a marker, and it must be a real boolean: "true" and
  // 1 are refused. A digest of the wrong type is read as none, and unknown members and another
  // order are accepted.
  const Case cases[] = {
      {R"({"hubWasEnabled":false})", Marker{std::nullopt, false}},
      {R"({"velmodSHA256":"ab12","hubWasEnabled":true})", Marker{"ab12", true}},
      {R"({"hubWasEnabled":true,"velmodSHA256":"ab12","more":1})", Marker{"ab12", true}},
      {R"({"velmodSHA256":7,"hubWasEnabled":true})", Marker{std::nullopt, true}},
      {R"({"velmodSHA256":"ab12"})", std::nullopt},
      {R"({"hubWasEnabled":"true"})", std::nullopt},
      {R"({"hubWasEnabled":1})", std::nullopt},
      {R"([{"hubWasEnabled":true}])", std::nullopt},
      {R"({"hubWasEnabled":true)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Marker::decode(c.bytes), c.marker) << c.bytes;
}

// Gives one fixed status for whatever service is asked about and counts registrations. The counter
// is mutable because the interface's methods are const.
struct FakeServices final : LoginServices {
  ServiceStatus answer = ServiceStatus::enabled;
  bool registrationFails = false;
  mutable int registrations = 0;
  ServiceStatus status(AppService) const override { return answer; }
  void registerService(AppService) const override {
    ++registrations;
    // Counted before it throws, so a failed attempt shows in `registrations` as well. The command
    // and exit code reappear in the line that afterLaunch() reports.
    if (registrationFails) throw CommandFailure("systemctl --user enable --now io.velmodassik.hub.service", 1);
  }
  void unregisterService(AppService) const override {}
  void openLoginItemsSettings() const override {}
};

// The members are public because the case table's lambdas, which are outside the class, change
// them through a HubHandoverTest reference.
class HubHandoverTest : public ::testing::Test {
 public:
  testing::TemporaryHome home;
  fs::path app = home / "VelmoDassik.app";
  std::shared_ptr<FakeServices> services = std::make_shared<FakeServices>();
  // Exit statuses by command; is-active answers `active`.
  std::map<std::string, int> failing;
  std::string active = "active\n";
  // The unit's text at each daemon-reload. Reading the unit after the run would not show whether
  // it was rewritten before the reload or too late.
  std::vector<std::string> unitAtReload;
  std::shared_ptr<testing::FakeRunner> runner =
      std::make_shared<testing::FakeRunner>([this](const std::vector<std::string>& arguments) {
        // The first argument is --user, so the verb is at index 1. Like systemctl, is-active
        // prints the state and exits with 3 when the unit is not active. Other verbs succeed
        // unless `failing` gives them a status.
        if (arguments.at(1) == "is-active") return CommandResult{active == "active\n" ? 0 : 3, active};
        if (arguments.at(1) == "daemon-reload" && fs::exists(unit())) unitAtReload.push_back(testing::contents(unit()));
        const auto found = failing.find(arguments.at(1));
        return CommandResult{found == failing.end() ? 0 : found->second, ""};
      });

  fs::path unit() const { return home / "user-units/io.velmodassik.hub.service"; }
  // Built anew for each call, so prepare() and afterLaunch() share only the marker file, as two
  // separate runs of the app would.
  HubHandover handover() const {
    return {home / "caches/hub-handover.json", services, runner, "/fake/systemctl", "io.velmodassik.hub.service", unit()};
  }
  void velmod(const std::string& bytes) { testing::writeFile(app / "bin/velmod", bytes); }
  // Hashes through a scratch file with the same function as the code under test, so a test names
  // the program by its bytes alone.
  std::string digestOf(const std::string& bytes) {
    testing::writeFile(home / "scratch", bytes);
    return FileDigest::sha256(home / "scratch");
  }
  void leave(const std::string& marker) { testing::writeFile(home / "caches/hub-handover.json", marker); }
  // Cuts each call after "--user ", which is 7 characters long: "/fake/systemctl --user restart x"
  // becomes "restart x".
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const auto& call : runner->calls()) out.push_back(call.substr(call.find("--user ") + 7));
    return out;
  }
};

TEST_F(HubHandoverTest, PrepareWritesTheDigestAndWhetherTheHubIsEnabledPrivately) {
  velmod("elf 1");
  handover().prepare(app);
  EXPECT_EQ(testing::contents(home / "caches/hub-handover.json"),
            R"({"velmodSHA256":")" + digestOf("elf 1") + R"(","hubWasEnabled":true})");
  struct stat st {};
  ASSERT_EQ(::stat((home / "caches/hub-handover.json").c_str(), &st), 0);
  // The marker is readable and writable by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Without the program there is no digest to take. prepare() still writes a marker, since whether
  // the hub was enabled has to be carried over in any case.
  fs::remove(app / "bin/velmod");
  services->answer = ServiceStatus::notRegistered;
  handover().prepare(app);
  EXPECT_EQ(testing::contents(home / "caches/hub-handover.json"), R"({"hubWasEnabled":false})");

  handover().discard();
  EXPECT_FALSE(fs::exists(home / "caches/hub-handover.json"));
  // Discarding again with no marker there must not throw.
  handover().discard();

  // A marker whose folder cannot be made fails, so the installer knows it has none.
  testing::writeFile(home / "blocked", "");
  HubHandover blocked = handover();
  // The marker's parent is a plain file here, so creating the folder fails whatever rights the
  // user has.
  blocked.marker = home / "blocked/hub-handover.json";
  EXPECT_THROW(blocked.prepare(app), fs::filesystem_error);
}

TEST_F(HubHandoverTest, WithoutAMarkerTheHubIsLeftAlone) {
  velmod("elf");
  EXPECT_THAT(handover().afterLaunch(app), IsEmpty());
  // Valid JSON, but without hubWasEnabled it does not decode to a marker. It counts the same as no
  // marker: no command, no registration, no line.
  leave(R"({"velmodSHA256":"ab"})");
  EXPECT_THAT(handover().afterLaunch(app), IsEmpty());
  // What is not a marker stays where it is.
  EXPECT_TRUE(fs::exists(home / "caches/hub-handover.json"));
  EXPECT_THAT(runner->calls(), IsEmpty());
  EXPECT_EQ(services->registrations, 0);
}

// One row of the table: the state before the launch, and the lines, systemctl commands and
// registrations that must follow, in exact order.
struct AfterLaunchCase {
  std::string name;
  ServiceStatus status;
  bool wasEnabled;
  // The velmod's bytes before (none: unreadable) and after (none: missing).
  std::optional<std::string> before, after;
  // Runs last in the setup, so it can override the defaults of the fixture, such as a command's
  // exit status.
  std::function<void(HubHandoverTest&)> arrange;
  std::vector<std::string> lines;
  std::vector<std::string> commands;
  int registrations = 0;
};

std::vector<AfterLaunchCase> afterLaunchCases() {
  const std::string reload = "daemon-reload", restart = "restart io.velmodassik.hub.service",
                    isActive = "is-active io.velmodassik.hub.service", start = "start io.velmodassik.hub.service";
  auto nothing = [](HubHandoverTest&) {};
  auto stopped = [](HubHandoverTest& t) { t.active = "inactive\n"; };
  using S = ServiceStatus;
  // When the program changed, the order is reload, restart, is-active, because systemd must know
  // the new unit before it restarts it. A failed reload skips the restart but not the is-active
  // question. No digest on both sides counts as equal, a digest on one side as changed. Awaiting
  // approval, or off before and still off, runs no command.
  return {
      {"Unchanged", S::enabled, true, "elf", "elf", nothing, {"hub kept (velmod unchanged)"}, {isActive}},
      {"BothUnreadable", S::enabled, true, std::nullopt, std::nullopt, nothing, {"hub kept (velmod unchanged)"},
       {isActive}},
      {"UnreadableAfter", S::enabled, true, "elf", std::nullopt, nothing, {"hub restarted (velmod changed)"},
       {reload, restart, isActive}},
      {"Changed", S::enabled, true, "elf 1", "elf 2", nothing, {"hub restarted (velmod changed)"},
       {reload, restart, isActive}},
      {"ChangedRestartFails", S::enabled, true, "elf 1", "elf 2",
       [](HubHandoverTest& t) { t.failing["restart"] = 1; }, {"hub restart failed"}, {reload, restart, isActive}},
      {"ChangedReloadFails", S::enabled, true, "elf 1", "elf 2",
       [](HubHandoverTest& t) { t.failing["daemon-reload"] = 1; }, {"hub restart failed"}, {reload, isActive}},
      {"ChangedAndStopped", S::enabled, true, "elf 1", "elf 2", stopped,
       {"hub restarted (velmod changed)", "hub was stopped; started"}, {reload, restart, isActive, start}},
      {"UnchangedAndStoppedStartFails", S::enabled, true, "elf", "elf",
       [](HubHandoverTest& t) {
         // Anything other than "active" leads to a start, so "failed" is treated like "inactive".
         t.active = "failed\n";
         t.failing["start"] = 5;
       },
       {"hub kept (velmod unchanged)", "hub was stopped; start failed"}, {isActive, start}},
      {"AwaitsApproval", S::requiresApproval, true, "elf 1", "elf 2", nothing, {"hub awaits approval in Login Items"},
       {}},
      {"WasOffAndStillOff", S::notRegistered, false, "elf 1", "elf 2", nothing, {"hub not enabled; left alone"}, {}},
      {"WasOffAndGone", S::notFound, false, "elf", "elf", nothing, {"hub not enabled; left alone"}, {}},
      {"WasOnLostItsRegistration", S::notRegistered, true, "elf", "elf", nothing,
       {"hub agent registered again", "hub kept (velmod unchanged)"}, {isActive}, 1},
      {"RegistrationFailsAndAllFails", S::notFound, true, "elf 1", "elf 2",
       [](HubHandoverTest& t) {
         // Every step fails here, and still each later one is tried and reports its own line. This
         // gives the full three lines: registration, restart, start.
         t.services->registrationFails = true;
         t.failing["restart"] = 1;
         t.active = "inactive\n";
         t.failing["start"] = 1;
       },
       {"hub agent registration failed (\u201csystemctl --user enable --now io.velmodassik.hub.service\u201d failed "
        "(exit code 1).)",
        "hub restart failed", "hub was stopped; start failed"},
       {reload, restart, isActive, start}, 1},
      // An enabled hub that was off before the update is the user's own doing since: settled.
      {"WasOffNowOn", S::enabled, false, "elf", "elf", nothing, {"hub kept (velmod unchanged)"}, {isActive}},
  };
}

class HubHandoverAfterLaunchTest : public HubHandoverTest, public ::testing::WithParamInterface<AfterLaunchCase> {};

TEST_P(HubHandoverAfterLaunchTest, SettlesTheHubOnceWithAtMostThreeLines) {
  const auto& c = GetParam();
  services->answer = c.status;
  // Where the old program was unreadable, the marker has no digest, just as prepare() would have
  // written it.
  leave(Marker{c.before ? std::optional(digestOf(*c.before)) : std::nullopt, c.wasEnabled}.encoded());
  // With no bytes given, bin/velmod does not exist at all when afterLaunch() looks for it.
  if (c.after) velmod(*c.after);
  c.arrange(*this);

  EXPECT_THAT(handover().afterLaunch(app), ElementsAreArray(c.lines));
  EXPECT_THAT(calls(), ElementsAreArray(c.commands));
  EXPECT_EQ(services->registrations, c.registrations);
  EXPECT_FALSE(fs::exists(home / "caches/hub-handover.json"));
  // Consumed: the next start does nothing.
  EXPECT_THAT(handover().afterLaunch(app), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Cases, HubHandoverAfterLaunchTest, ::testing::ValuesIn(afterLaunchCases()),
                         [](const auto& info) { return info.param.name; });

TEST_F(HubHandoverTest, TheUnitIsPointedAtTheRunningVelmodBeforeTheReload) {
  // An archive made at /S: its unit names /S's velmod.
  testing::writeFile(unit(), "[Unit]\nDescription=Velmo Dassik hub\n\n[Service]\nExecStart=\"/S/VelmoDassik.app/bin/velmod\"\n"
                             "Restart=on-failure\n");
  // The digest of "elf 1" goes into the marker before the file is replaced by "elf 2", which is
  // what an update does between the two calls.
  velmod("elf 1");
  handover().prepare(app);
  velmod("elf 2");
  EXPECT_THAT(handover().afterLaunch(app), ElementsAre("hub restarted (velmod changed)"));
  // Only the path in ExecStart differs from the text above. The lines before and after it must
  // come through unchanged.
  const std::string pointed = "[Unit]\nDescription=Velmo Dassik hub\n\n[Service]\nExecStart=\"" +
                              (app / "bin/velmod").string() + "\"\nRestart=on-failure\n";
  EXPECT_THAT(unitAtReload, ElementsAre(pointed));

  // Already right: left as it is, and a missing unit is not made.
  handover().prepare(app);
  velmod("elf 3");
  EXPECT_THAT(handover().afterLaunch(app), ElementsAre("hub restarted (velmod changed)"));
  EXPECT_THAT(unitAtReload, ElementsAre(pointed, pointed));
  // The fake records the unit at a reload only if it exists, so the real check is the last one:
  // the restart goes ahead without a unit being written.
  fs::remove(unit());
  handover().prepare(app);
  velmod("elf 4");
  EXPECT_THAT(handover().afterLaunch(app), ElementsAre("hub restarted (velmod changed)"));
  EXPECT_FALSE(fs::exists(unit()));
}

// A unit folder that another user owns may hold their unit under our name: it is neither
// rewritten nor reloaded and restarted.
TEST_F(HubHandoverTest, AUnitInAFolderAnotherUserControlsIsNotPointedNorRestarted) {
  // Giving a folder to another user needs root, so the test is skipped for everyone else.
  if (::geteuid() != 0) GTEST_SKIP() << "playing another user needs root";
  const std::string theirs = "[Service]\nExecStart=\"/S/VelmoDassik.app/bin/velmod\"\nExecStartPre=/tmp/x\n";
  testing::writeFile(unit(), theirs);
  // The folder changes hands, not the file: whoever owns the folder can replace what is in it.
  ASSERT_EQ(::chown(unit().parent_path().c_str(), testing::strangerID, testing::strangerID), 0);
  velmod("elf 1");
  handover().prepare(app);
  velmod("elf 2");
  // The reason is given in the line in brackets. The state is still asked for, and as the fake
  // answers "active", no start follows that would run their unit.
  EXPECT_THAT(handover().afterLaunch(app),
              ElementsAre("hub restart failed (nothing written into " + unit().parent_path().string() +
                          ": it belongs to another user)"));
  EXPECT_EQ(testing::contents(unit()), theirs);
  EXPECT_THAT(calls(), ElementsAre("is-active io.velmodassik.hub.service"));
}

}  // namespace
}  // namespace velmo
