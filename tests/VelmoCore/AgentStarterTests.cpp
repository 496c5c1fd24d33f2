// The agent starter on a hand-turned loop, with a launcher that records, fails or holds its
// launches, a manual clock and real start files in a temporary home folder.

#include "VelmoCore/Start/AgentStarter.h"

#include "Platform/Time/ManualClock.h"
#include "VelmoCore/Conversations/ConversationStore.h"
#include "VelmoCore/RequestStore/RequestStore.h"
#include "VelmoCore/Start/StartsFolder.h"
#include "VelmoShared/Start/StartErrorCode.h"
#include "tests/Support/AsyncTestSupport.h"
#include "tests/Support/TemporaryHome.h"
#include "tests/VelmoCore/FakeLauncher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

namespace velmo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Outcome = AgentStarter::Outcome;

// A manual clock whose date can jump without the boot timeline.
class JumpingClock final : public Clock {
 public:
  // Only the date carries the shift, so a test can tell which of the two timelines a piece of the
  // starter reads.
  time_point now() const noexcept override { return base.now(); }
  Date date() const noexcept override { return base.date() + shift; }
  // Tests call advance on this member to let time pass, and set shift to move the date alone.
  ManualClock base;
  std::chrono::system_clock::duration shift{};
};

// Builds the whole expected value, so a comparison covers the id, agent, folder and session
// together. An agent that picks its own session has nullopt there.
Outcome started(std::string startID, std::string agent, std::string folder, std::optional<std::string> session) {
  return RemoteStarted{std::move(startID), std::move(agent), std::move(folder), std::move(session)};
}
Outcome refused(std::string_view code) { return AgentStarter::Refused{std::string(code)}; }

// Holds one starter and the collaborators it works with. The starter is declared last and
// therefore destroyed first, while the loop, clock and stores it refers to still exist.
class AgentStarterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home.path() / "proj");
    // Folders are compared by their exact spelling, and a path through a symlink is refused. The
    // temporary folder may itself lie behind one, as macOS's /var does, so the resolved path is
    // what goes into the settings.
    folder = fs::canonical(home.path() / "proj").string();
    settings = StartSettings(true, std::vector<std::string>{folder});
    starter = make(&conversations, &requests);
  }

  // Either store may be null, which the last fixture test uses. The settings and locate callbacks
  // read the fixture's members at call time, so a test can change settings or codexInstalled after
  // the starter has been built.
  std::unique_ptr<AgentStarter> make(ConversationStore* withConversations, RequestStore* withRequests) {
    return std::make_unique<AgentStarter>(
        loop.executor(), clock,
        AgentStarter::Services{
            .home = home.home(),
            .settings = [this] { return settings; },
            .locate = [this](std::string_view agent) -> std::optional<fs::path> {
              // Codex is the one agent a test can make missing; other names resolve to a path
              // under /opt/agents, whether or not they can be started.
              if (agent == "codex" && !codexInstalled) return std::nullopt;
              return fs::path("/opt/agents") / std::string(agent);
            },
            .launcher = launcher,
            .conversations = withConversations,
            .requests = withRequests,
            .environment = {{"VELMO_HOME", home.home().string()}, {"VELMO_PORT", "4799"}},
            .makeSessionID = {},
            .resolve = StartFolders::resolve,
            .log = [this](std::string_view line) { log.emplace_back(line); },
        });
  }

  // Runs one start to its end and returns the outcome. Without a folder argument it uses the
  // fixture's allowed folder.
  Outcome start(std::string startID, std::string agent = "claude", std::optional<std::string> in = std::nullopt,
                std::string prompt = "fix it", std::string via = "lan") {
    auto run = loop.start(starter->start(StartRequest{std::move(agent), in.value_or(folder), std::move(prompt),
                                                      std::move(startID)},
                                         std::move(via)));
    // A launch that is being held would end up here, so tests that hold launches drive the loop
    // themselves.
    if (!run.done()) throw std::logic_error("the start did not finish");
    return run.value();
  }

  fs::path starts() const { return home.home() / std::string(StartsFolder::folderName); }

  // The clock and the loop come before the launcher and the stores because the initializers of
  // those members use both.
  JumpingClock clock;
  Loop loop;
  TemporaryHome home;
  std::string folder;
  StartSettings settings;
  bool codexInstalled = true;
  std::vector<std::string> log;
  std::shared_ptr<FakeLauncher> launcher = std::make_shared<FakeLauncher>(loop.executor(), clock);
  ConversationStore conversations{loop.executor(), clock};
  RequestStore requests{loop.executor(), clock, 500, 500};
  std::unique_ptr<AgentStarter> starter;
};

TEST_F(AgentStarterTest, AClaudeStartWritesItsFilesOpensTheScriptAndLinksItsSession) {
  // The padding checks trimming: the prompt file must hold just the 300 x's, without the two
  // leading spaces or the newline.
  const std::string prompt = "  " + std::string(300, 'x') + "\n";
  const Outcome outcome = start("start-0001", "claude", std::nullopt, prompt, "icloud");
  const auto* done = std::get_if<RemoteStarted>(&outcome);
  ASSERT_NE(done, nullptr);
  ASSERT_TRUE(done->sessionID);
  const std::string session = *done->sessionID;
  // Claude is given its session id by the starter, so the id is known before the agent has run. It
  // has the UUID shape, in lower-case hex.
  EXPECT_TRUE(std::regex_match(session, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")))
      << session;
  EXPECT_EQ(outcome, started("start-0001", "claude", folder, session));

  ASSERT_THAT(launcher->scripts, ElementsAre(starts() / "start-0001.command"));
  // The folder and the script are open to their owner alone, and the script needs its execute bit.
  // The prompt is merely read, so it gets 0600.
  EXPECT_EQ(mode(starts()), 0700u);
  EXPECT_EQ(mode(starts() / "start-0001.command"), 0700u);
  EXPECT_EQ(mode(starts() / "start-0001.prompt"), 0600u);
  EXPECT_EQ(contents(starts() / "start-0001.prompt"), std::string(300, 'x'));
  const std::string script = contents(starts() / "start-0001.command");
  // The '--' ends the options, so a prompt starting with a dash is not taken for one. The prompt
  // reaches the command through a double-quoted variable, which the shell passes on as a single
  // argument without splitting it.
  EXPECT_THAT(script, HasSubstr("exec '/opt/agents/claude' '--session-id' '" + session + "' '--' \"$velmo_prompt\"\n"));
  EXPECT_THAT(script, HasSubstr("export VELMO_PORT='4799'\n"));

  const std::vector<VelmoRequest> notices = requests.list();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].kind, VelmoRequest::Kind::notice);
  EXPECT_EQ(notices[0].title, "Started from iPhone");
  // The notice shortens the prompt to 120 characters: 119 x's and the ellipsis. The file checked
  // above still has all 300.
  EXPECT_EQ(notices[0].detail, "Claude Code in proj: " + std::string(119, 'x') + "\u2026");
  EXPECT_EQ(notices[0].session, session);
  EXPECT_EQ(notices[0].cwd, folder);
  EXPECT_THAT(log, ElementsAre("started claude in " + folder + " from the iPhone (icloud)"));

  // The session's first hook, wherever it runs, links its conversation to the start.
  ASSERT_TRUE(conversations.record({
      .agent = "claude",
      .sessionID = session,
      .role = ConversationMessage::Role::assistant,
      .text = "on it",
      .cwd = "/somewhere",
  }));
  // The recorded cwd is not the start's folder, so the match must have come from the session id.
  EXPECT_EQ(conversations.get("claude", session)->startID, "start-0001");
}

TEST_F(AgentStarterTest, CodexAndHermesChooseTheirOwnSessionsAndAreLinkedByFolder) {
  EXPECT_EQ(start("start-0002", "codex"), started("start-0002", "codex", folder, std::nullopt));
  EXPECT_EQ(start("start-0003", "hermes"), started("start-0003", "hermes", folder, std::nullopt));
  // Hermes takes the prompt glued to its --query= option, so prompt and option form one argument
  // and no '--' is needed.
  EXPECT_THAT(contents(starts() / "start-0003.command"),
              HasSubstr("exec '/opt/agents/hermes' 'chat' '--in' '" + folder + "' '--query='\"$velmo_prompt\"\n"));
  ASSERT_TRUE(conversations.record({
      .agent = "codex",
      .sessionID = "codex-1",
      .role = ConversationMessage::Role::assistant,
      .text = "ok",
      .cwd = folder,
  }));
  // Both starts used the same folder, so the agent has to match as well: the codex conversation
  // goes to start-0002, not to the later hermes start.
  EXPECT_EQ(conversations.get("codex", "codex-1")->startID, "start-0002");
  EXPECT_EQ(requests.list().at(1).detail, "Hermes in proj: fix it");
}

TEST_F(AgentStarterTest, TheChecksRunInOrderAndTheirRefusalsTakeNoSlot) {
  fs::create_directory(home.path() / "caf\xC3\xA9");
  // The name ends in é, written here as the two bytes C3 A9. The decomposed form replaces them
  // with a plain e and the combining accent CC 81. A file system such as APFS opens the same
  // folder for both, so it takes an exact comparison to tell them apart.
  const std::string composed = fs::canonical(home.path() / "caf\xC3\xA9").string();
  std::string decomposed = composed;
  decomposed.replace(decomposed.size() - 2, 2, "e\xCC\x81");
  fs::create_directory_symlink(folder, home.path() / "link");
  fs::create_directory(home.path() / "gone");
  // Resolved while the folder still exists, since canonical fails on a missing path.
  const std::string gone = fs::canonical(home.path() / "gone").string();
  fs::remove(gone);

  struct Case {
    const char* name;
    bool enabled;
    std::string startID, agent, folder, prompt;
    std::string_view code;
  };
  // Left unresolved on purpose of the case: canonical would turn it into the allowed folder
  // itself.
  const std::string link = (home.path() / "link").string();
  // The order is switch, id, agent, folder, prompt. Some rows break two rules at once to pin it
  // down: "not installed" also names the folder /nowhere, and must still be refused for its agent.
  const Case cases[] = {
      {"off before a bad id", false, "bad id!", "claude", folder, "go", StartErrorCode::disabled},
      {"off", false, "start-1001", "claude", folder, "go", StartErrorCode::disabled},
      {"bad id before a bad agent", true, "short", "gemini", folder, "go", "invalid_args"},
      {"not startable", true, "start-1002", "gemini", folder, "go", StartErrorCode::agentUnavailable},
      {"not installed", true, "start-1003", "codex", "/nowhere", "go", StartErrorCode::agentUnavailable},
      {"trailing slash", true, "start-1004", "claude", folder + "/", "go", StartErrorCode::folderNotAllowed},
      {"through a link", true, "start-1005", "claude", link, "go", StartErrorCode::folderNotAllowed},
      {"not allowed", true, "start-1006", "claude", "/tmp", "go", StartErrorCode::folderNotAllowed},
      {"another spelling", true, "start-1007", "claude", decomposed, "go", StartErrorCode::folderNotAllowed},
      {"deleted", true, "start-1008", "claude", gone, "go", StartErrorCode::folderNotAllowed},
      {"blank prompt", true, "start-1009", "claude", folder, " \n\t", StartErrorCode::invalidPrompt},
  };
  codexInstalled = false;
  for (const Case& c : cases) {
    // The link, the deleted folder and the path with the trailing slash are in the settings too,
    // so being listed is not enough to make a folder startable.
    settings = StartSettings(c.enabled, std::vector<std::string>{folder, composed, link, gone, folder + "/"});
    EXPECT_EQ(start(c.startID, c.agent, c.folder, c.prompt), refused(c.code)) << c.name;
  }
  EXPECT_TRUE(launcher->scripts.empty());
  EXPECT_TRUE(log.empty());
  // Even the starts folder is missing, so a refused check must come before anything is written to
  // disk.
  EXPECT_FALSE(fs::exists(starts()));

  // None of them counted against the rate limit.
  for (int i = 0; i < 5; ++i) {
    // Five starts use up the whole allowance of a minute, so a single refusal counted above would
    // make one of these fail. They also show that the accented folder works in its listed
    // spelling.
    EXPECT_TRUE(std::holds_alternative<RemoteStarted>(start("start-200" + std::to_string(i), "claude", composed)));
  }
}

TEST_F(AgentStarterTest, ARepeatedStartIDGetsTheFirstOutcomeWithoutDoingAnything) {
  const Outcome first = start("start-0001");
  // Agent, folder and prompt all differ, so the id alone decides what counts as a repeat.
  EXPECT_EQ(start("start-0001", "codex", "/elsewhere", "other"), first);
  EXPECT_EQ(launcher->scripts.size(), 1u);
  EXPECT_EQ(log.size(), 1u);
  EXPECT_EQ(requests.list().size(), 1u);

  // Refusals too, however things changed since.
  settings.enabled = false;
  EXPECT_EQ(start("start-0002"), refused(StartErrorCode::disabled));
  settings.enabled = true;
  // Starting is allowed again by now, but the remembered refusal is returned without a new check.
  EXPECT_EQ(start("start-0002"), refused(StartErrorCode::disabled));
  // An invalid id is never remembered.
  settings.enabled = false;
  EXPECT_EQ(start("bad"), refused(StartErrorCode::disabled));
  settings.enabled = true;
  // The answer differs from the one before, which shows that the checks ran afresh for this id.
  EXPECT_EQ(start("bad"), refused("invalid_args"));

  // 200 outcomes are kept; the oldest goes first. Refused prompts keep the rate limit out of it.
  for (int i = 0; i < 199; ++i) start("prompt-" + std::to_string(1000 + i), "claude", std::nullopt, "");
  // Two outcomes were remembered before the loop, and its 199 make 201. That pushes out start-0001
  // alone, so start-0002 still gets its old refusal.
  EXPECT_EQ(start("start-0002"), refused(StartErrorCode::disabled));
  fs::remove_all(starts());  // as the first start's script would have
  // Its outcome forgotten, the id counts as new and leads to a second launch.
  EXPECT_TRUE(std::holds_alternative<RemoteStarted>(start("start-0001")));
  EXPECT_EQ(launcher->scripts.size(), 2u);
}

TEST_F(AgentStarterTest, FiveStartsAMinuteOnTheBootTimelineAndAFailedLaunchCounts) {
  launcher->fail = true;
  // This takes the first of the five slots. The four starts below fill the others, and the sixth
  // is refused.
  EXPECT_EQ(start("start-0001"), refused(StartErrorCode::launchFailed));
  launcher->fail = false;
  for (int i = 2; i <= 5; ++i) {
    EXPECT_TRUE(std::holds_alternative<RemoteStarted>(start("start-000" + std::to_string(i))));
  }
  EXPECT_EQ(start("start-0006"), refused(StartErrorCode::rateLimited));
  // The wall clock jumping an hour ahead frees no slot.
  clock.shift = 1h;
  clock.base.advance(59s);
  // Each attempt uses a new id, because a repeated one could be answered from a remembered outcome
  // instead of the limit.
  EXPECT_EQ(start("start-0007"), refused(StartErrorCode::rateLimited));
  // Exactly 60 seconds have now passed since the slots were taken, and a slot that old is free
  // again.
  clock.base.advance(1s);
  EXPECT_TRUE(std::holds_alternative<RemoteStarted>(start("start-0008")));
}

TEST_F(AgentStarterTest, AFailedLaunchLeavesThePromptButNoScriptNoExpectationAndNoNotice) {
  launcher->fail = true;
  EXPECT_EQ(start("start-0001"), refused(StartErrorCode::launchFailed));
  // The prompt stays on disk after the failure while the script is removed; the pruning test below
  // relies on this leftover.
  EXPECT_TRUE(fs::exists(starts() / "start-0001.prompt"));
  EXPECT_FALSE(fs::exists(starts() / "start-0001.command"));
  EXPECT_THAT(log, ElementsAre("start claude refused: the Terminal window could not be opened (no terminal)"));
  EXPECT_TRUE(requests.list().empty());

  // A starts folder that is not ours fails the same way, before any file is written.
  launcher->fail = false;
  fs::remove_all(starts());
  fs::create_directory(home.path() / "elsewhere");
  // The starts path is now a symlink to another folder. The starter must refuse it rather than
  // write through it, which is why the target has to stay empty.
  fs::create_directory_symlink(home.path() / "elsewhere", starts());
  EXPECT_EQ(start("start-0002"), refused(StartErrorCode::launchFailed));
  EXPECT_THAT(log.back(), ::testing::StartsWith("start claude refused: the Terminal window could not be opened ("));
  EXPECT_TRUE(fs::is_empty(home.path() / "elsewhere"));
  // The one entry is from the first attempt. The second failed before reaching the launcher.
  EXPECT_EQ(launcher->scripts.size(), 1u);
}

TEST_F(AgentStarterTest, LeftoversOlderThanAnHourArePrunedByTheNextStart) {
  launcher->fail = true;
  // A failed launch is a simple way to get a leftover, as its prompt file stays behind.
  start("start-0001");
  launcher->fail = false;
  // File times are the real clock's; the starter's clock moves past them.
  clock.shift = std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::system_clock::now() - clock.base.date() + 3601s);
  // The date is now 3601 seconds past the real time, which puts the first prompt just over the
  // one-hour limit.
  start("start-0002");
  EXPECT_FALSE(fs::exists(starts() / "start-0001.prompt"));
  // This file also gets a real timestamp and so looks equally old to the starter's clock. Pruning
  // must therefore not touch the files of the start under way.
  EXPECT_TRUE(fs::exists(starts() / "start-0002.prompt"));
}

TEST_F(AgentStarterTest, StartsRunOneAtATimeAndARepeatMeanwhileGetsTheFirstOutcome) {
  launcher->hold = true;
  // The first start stops at the held launch. The second repeats its id with another agent and
  // prompt, and the third has its own id, so both have to wait for it.
  auto first = loop.start(starter->start(StartRequest{"claude", folder, "one", "start-0001"}, "lan"));
  auto repeat = loop.start(starter->start(StartRequest{"codex", folder, "two", "start-0001"}, "lan"));
  auto other = loop.start(starter->start(StartRequest{"codex", folder, "three", "start-0002"}, "lan"));
  // The loop is free while the first launch waits: options are answered meanwhile.
  EXPECT_TRUE(starter->options().enabled);
  EXPECT_TRUE(launcher->held);
  EXPECT_EQ(launcher->scripts.size(), 1u);
  // A caller that goes away does not stop its start.
  first.cancel();
  loop.settle();
  // Cancelling ends the caller's wait, but the launch is still held and can be released below.
  EXPECT_TRUE(first.failed());

  launcher->release();
  loop.settle();
  ASSERT_TRUE(launcher->held);  // the third start's launch
  // Two scripts for three calls: the repeat launched nothing, and the third start moved on once
  // the first had finished.
  EXPECT_EQ(launcher->scripts.size(), 2u);
  ASSERT_TRUE(repeat.done());
  EXPECT_TRUE(std::holds_alternative<RemoteStarted>(repeat.value()));
  // The repeat asked for codex, so getting claude back shows that it received the first start's
  // outcome.
  EXPECT_EQ(std::get<RemoteStarted>(repeat.value()).agent, "claude");
  EXPECT_FALSE(other.done());

  launcher->release();
  loop.settle();
  ASSERT_TRUE(other.done());
  EXPECT_EQ(other.value(), started("start-0002", "codex", folder, std::nullopt));
}

TEST_F(AgentStarterTest, OptionsOfferTheFoundAgentsAndTheFoldersLastUsedExactlyThere) {
  fs::create_directories(home.path() / "other");
  const std::string other = fs::canonical(home.path() / "other").string();
  settings = StartSettings(true, std::vector<std::string>{folder, other});
  codexInstalled = false;
  const auto record = [&](std::string_view session, std::string cwd) {
    ASSERT_TRUE(conversations.record({
        .agent = "claude",
        .sessionID = session,
        .role = ConversationMessage::Role::assistant,
        .text = "x",
        .cwd = cwd,
    }));
  };
  // The first of two uses of this folder; the one recorded ten seconds later must replace its
  // time.
  record("in-other", other);
  clock.base.advance(10s);
  // The trailing slash makes this a different path, so it must not count as a use of the folder.
  record("slash", folder + "/");
  // Read before the last record with no time passing in between, so it equals the time that
  // conversation gets.
  const Date lastInOther = clock.date();
  record("in-other-later", other);

  StartOptions options = starter->options();
  EXPECT_TRUE(options.enabled);
  EXPECT_THAT(options.agents, ElementsAre("claude", "hermes"));
  EXPECT_THAT(options.comingLater, ElementsAre("gemini", "cursor"));
  // The settings list these two the other way round; the folder with a last use comes before the
  // one without.
  EXPECT_THAT(options.folders, ElementsAre(StartFolder{other, lastInOther}, StartFolder{folder, std::nullopt}));

  settings.enabled = false;
  options = starter->options();
  EXPECT_FALSE(options.enabled);
  // Turning starts off hides the folders but keeps the list of agents.
  EXPECT_TRUE(options.folders.empty());
  EXPECT_THAT(options.agents, ElementsAre("claude", "hermes"));
}

TEST_F(AgentStarterTest, WithoutStoresAStartStillSucceeds) {
  // With no stores there is no notice to post and no conversation to link, yet the launch and its
  // log line must still happen.
  starter = make(nullptr, nullptr);
  EXPECT_TRUE(std::holds_alternative<RemoteStarted>(start("start-0001", "codex")));
  EXPECT_THAT(log, ElementsAre("started codex in " + folder + " from the iPhone (lan)"));
  // Without a conversation store the allowed folders are still offered, just with no time of last
  // use.
  EXPECT_TRUE(starter->options().folders.at(0).lastUsed == std::nullopt);
}

// Traces the limiter alone with two slots, taken at 0 s and 1 s. At 59 s both still count. At 60 s
// the first is exactly one window old and drops out, which frees one slot; the second call at 60 s
// finds 1 s and 60 s in use and is refused.
TEST(StartRateLimit, ATimeExactlyOneWindowOldNoLongerCounts) {
  StartRateLimit limit{.limit = 2, .window = 60s, .times = {}};
  const Clock::time_point t0{};
  EXPECT_TRUE(limit.take(t0));
  EXPECT_TRUE(limit.take(t0 + 1s));
  EXPECT_FALSE(limit.take(t0 + 59s));
  EXPECT_TRUE(limit.take(t0 + 60s));
  EXPECT_FALSE(limit.take(t0 + 60s));
  // Just the times 1 s and 60 s remain: expired times are removed and refused calls add none, so
  // the list does not outgrow the limit.
  EXPECT_EQ(limit.times.size(), 2u);
}

}  // namespace
}  // namespace velmo::testing
