// The app's model acting against the real velmod, through velmo-model: answering agents' waiting
// hooks, pairing offers and their drop, and a phone test acknowledged over the LAN route.

#include "tests/cli/RunProgram.h"
#include "tests/e2e/PairedPhone.h"
#include "tests/e2e/RunningHub.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>


namespace velmo::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The tool is taken from the build tree, next to the tests, and not from an installed app.
fs::path velmoModelPath() { return fs::path(VELMO_BINARY_DIR) / "tests" / "tools" / "velmo-model"; }

// Each test starts a hub with startHub, which also fills toolEnvironment. The `velmo` and
// velmo-model programs are then run with that environment, so they share the hub's home and port.
class ModelActions : public ::testing::Test {
 protected:
  void startHub(std::vector<std::string> options = {}, std::map<std::string, std::string> environment = {}) {
    hub.emplace(std::move(options),
                [](const fs::path& home) { writeFile(home / "relay.json", R"({"relayWhen":"always"})"); },
                environment);
    // A failed ASSERT returns from startHub only, not from the test, and would leave
    // toolEnvironment empty.
    ASSERT_NE(hub->banner().find("listening"), std::string::npos) << hub->banner();
    toolEnvironment = {{"VELMO_HOME", hub->home().string()},
                       {"VELMO_PORT", std::to_string(hub->port())},
                       {"XDG_CONFIG_HOME", config.path().string()}};
    // insert does not replace keys that exist, so the home, port and config folder set above win
    // over the same names in `environment`.
    toolEnvironment.insert(environment.begin(), environment.end());
  }
  void TearDown() override {
    if (hub) {
      // Every test that started a hub thus also checks that it stops with status 0.
      EXPECT_EQ(hub->process().stop().status, 0);
    }
  }

  // This waits for the tool to exit. Commands that must stay open while the test does something
  // else are started as a Program instead.
  ProgramRun model(std::vector<std::string> arguments) {
    return runProgram(velmoModelPath(), velmoInput(std::move(arguments), toolEnvironment));
  }

  // The id of the one pending request, once the hook's request is there.
  std::string awaitPendingID() {
    std::string id;
    const bool one = eventually(
        [&] {
          const nlohmann::json requests = hub->pending();
          // Exactly one is required, so that the id is certain to be the new request's. A test
          // must resolve one request before awaiting the next: with two pending this runs out its
          // patience.
          if (requests.size() != 1) return false;
          id = requests[0].at("id");
          return true;
        },
        hubPatience);
    // ASSERT cannot be used in a function that returns a value, so the failure is recorded and an
    // empty id goes back to the caller.
    if (!one) ADD_FAILURE() << "no pending request";
    return id;
  }

  TemporaryHome config;
  std::optional<RunningHub> hub;
  std::map<std::string, std::string> toolEnvironment;
};

TEST_F(ModelActions, AnswersAWaitingPermissionOnceAndAQuestionWithItsTrimmedText) {
  startHub();
  const std::string push =
      R"({"hook_event_name":"PermissionRequest","session_id":"a1","cwd":"/tmp","tool_name":"Bash",)"
      R"("tool_input":{"command":"git push origin main"}})";
  // The hook blocks until its request is answered, so it runs alongside the test and its output is
  // collected by finish() after the answer.
  Program held(velmoPath(), velmoInput({"hook", "claude"}, toolEnvironment, push));
  const std::string id = awaitPendingID();

  const ProgramRun answered = model({"answer", id, "allow"});
  EXPECT_EQ(answered.status, 0) << answered.err;
  EXPECT_EQ(answered.out, "applied\n");
  const ProgramRun hook = held.finish();
  EXPECT_EQ(hook.status, 0);
  EXPECT_EQ(hook.out, R"({"hookSpecificOutput":{"decision":{"behavior":"allow"},"hookEventName":"PermissionRequest"}})");

  // No longer pending, so nothing is posted: a post would read "alreadyResolved".
  const ProgramRun again = model({"answer", id, "allow"});
  // The tool looks the id up among the pending requests first and stops there.
  EXPECT_EQ(again.out, "notFound\n");

  const std::string ask =
      R"({"hook_event_name":"PermissionRequest","session_id":"a2","cwd":"/tmp","tool_name":"AskUserQuestion",)"
      R"("tool_input":{"questions":[{"question":"Pick one","options":[{"label":"A","description":"first"},)"
      R"({"label":"B","description":"second"}]}]}})";
  Program asked(velmoPath(), velmoInput({"hook", "claude"}, toolEnvironment, ask));
  const std::string question = awaitPendingID();
  // The spaces around B are deliberate: the agent must receive "B", the option's exact label,
  // filed under the question's text.
  EXPECT_EQ(model({"answer", question, "text", " B "}).out, "applied\n");
  EXPECT_THAT(asked.finish().out, HasSubstr(R"("answers":{"Pick one":"B"})"));

  // An unknown verb is a usage error with status 2, whatever the state of the request, which was
  // resolved long before.
  const ProgramRun wrong = model({"answer", id, "maybe"});
  EXPECT_EQ(wrong.status, 2);
  EXPECT_THAT(wrong.err, HasSubstr("answer ID allow|deny|always|text T"));
}

TEST_F(ModelActions, AnOfferUnderABlankNameIsAnIPhoneAndAnUnseenOneLeavesNoTrace) {
  startHub();
  const ProgramRun offered = model({"pair", "  "});
  ASSERT_EQ(offered.status, 0) << offered.err;
  const std::vector<Pairing> stored = PairingStore(hub->home()).all();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].name, "iPhone");
  const std::string& id = stored[0].id;
  EXPECT_THAT(offered.out, ::testing::MatchesRegex("offer " + id + " iPhone\nqr [0-9]+\npairings " + id + "\n"));
  // The three characters of "qr " are skipped, and stoi stops at the line's end.
  EXPECT_GE(std::stoi(offered.out.substr(offered.out.find("qr ") + 3)), 600);

  // The file's bytes are compared, not just the list of pairings, so an offer that is withdrawn
  // unseen must leave the first pairing's record exactly as it was.
  const std::string before = contents(hub->home() / "pairings.json");
  const ProgramRun ended = model({"pair", "Probe", "--end"});
  EXPECT_EQ(ended.status, 0) << ended.err;
  EXPECT_THAT(ended.out, HasSubstr("\npairings " + id + "\n"));
  EXPECT_EQ(contents(hub->home() / "pairings.json"), before);

  const ProgramRun forgot = model({"forget", id});
  EXPECT_EQ(forgot.out, "pairings\n");
  EXPECT_TRUE(PairingStore(hub->home()).all().empty());
}

TEST_F(ModelActions, AnOfferThePhoneReachedOverTheLANSurvivesTheWindow) {
  const auto lanPort = freePort();
  startHub({"--lan"}, {{"VELMO_LAN_PORT", std::to_string(lanPort)}, {"VELMO_LAN_BIND", "127.0.0.1"}});
  // The input is left open here, unlike in the runs that go through model(). The offer therefore
  // stands until closeInput below, which gives the phone time to connect.
  Program window(velmoModelPath(), velmoInput({"pair", "Probe", "--end"}, toolEnvironment, std::nullopt));
  const std::optional<std::string> offer = window.readLine();
  ASSERT_TRUE(offer);
  ASSERT_THAT(*offer, ::testing::StartsWith("offer "));
  // "offer " is six characters long and the id that follows is sixteen.
  const std::string id = offer->substr(6, 16);
  const std::optional<Pairing> pairing = PairingStore(hub->home()).pairing(id);
  ASSERT_TRUE(pairing);

  // The phone is built from the stored pairing, so the offer has to be on disk while the window is
  // still open, not only once it closes.
  PairedPhone phone(*pairing, lanPort);
  EXPECT_TRUE(phone.call(RemoteOp::hello, "r-hello").value("ok", false));
  window.closeInput();
  const ProgramRun closed = window.finish();
  EXPECT_EQ(closed.status, 0) << closed.err;
  // The same --end dropped the offer in the test above. The one difference is the phone's hello,
  // and that is what keeps the pairing.
  EXPECT_THAT(closed.out, ::testing::EndsWith("pairings " + id + "\n"));
  EXPECT_TRUE(PairingStore(hub->home()).pairing(id));
}

TEST_F(ModelActions, APhoneTestIsFollowedUntilThePhoneAcknowledgesIt) {
  startHub();
  // The pairing is written straight to the store while the hub is running, so no offer is needed.
  const std::string phone = PairingStore(hub->home()).add("Phone", std::chrono::system_clock::now()).id;
  Program test(velmoModelPath(), velmoInput({"test", phone}, toolEnvironment));
  EXPECT_EQ(test.readLine(), "sending");
  const std::optional<std::string> waiting = test.readLine();
  ASSERT_TRUE(waiting);
  ASSERT_THAT(*waiting, ::testing::StartsWith("waiting "));
  // The id is what follows the eight characters of "waiting ".
  const std::string id = waiting->substr(8);

  // The test plays the phone here, with the hub's own bearer. The via=lan in the address is what
  // the tool later reports as "received lan".
  const ParsedResponse acked = hub->call({"POST", "/v1/requests/" + id + "/answer?via=lan",
                                          {hub->bearer(), "Content-Type: application/json"}, R"({"decision":"ack"})"});
  EXPECT_EQ(acked.status, 200) << acked.body;
  EXPECT_EQ(test.readLine(), "received lan");
  EXPECT_EQ(test.finish().status, 0);

  // A phone the Mac does not know is not tested.
  const ProgramRun unknown = model({"test", "0123456789abcdef"});
  EXPECT_EQ(unknown.out, "idle\n");
  EXPECT_EQ(unknown.status, 1);
}

TEST_F(ModelActions, TheBlockerNamesWhatIsPending) {
  startHub();
  EXPECT_EQ(model({"blocker"}).out, "none\n");
  // Nothing is pending yet, so an open confirmation is enough to block by itself.
  EXPECT_EQ(model({"blocker", "--confirming"}).out, "confirmation open\n");
  const std::string push =
      R"({"hook_event_name":"PermissionRequest","session_id":"b1","cwd":"/tmp","tool_name":"Bash",)"
      R"("tool_input":{"command":"git push origin main"}})";
  Program held(velmoPath(), velmoInput({"hook", "claude"}, toolEnvironment, push));
  const std::string id = awaitPendingID();
  EXPECT_EQ(model({"blocker"}).out, "1 pending request\n");
  // The answer is also needed for cleanup: it releases the hook, which finish() below waits for.
  EXPECT_EQ(model({"answer", id, "deny"}).out, "applied\n");
  EXPECT_EQ(held.finish().status, 0);
}

}  // namespace
}  // namespace velmo::testing
