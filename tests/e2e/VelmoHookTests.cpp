// velmo hook against the real velmod: a hook the hub ignores, arguments it never sends, and a
// permission that waits until a paired phone answers it over the sealed listener.

#include "tests/cli/RunProgram.h"
#include "tests/e2e/PairedPhone.h"
#include "tests/e2e/RunningHub.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velmo::testing {
namespace {

// Claude Code sends this before every tool; the hub lets it pass.
const std::string ignoredHook =
    R"({"hook_event_name":"PreToolUse","session_id":"e2e","transcript_path":"/tmp/e2e.jsonl","tool_name":"Bash",)"
    R"("tool_input":{"command":"ls"}})";

class VelmoHook : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const auto lanPort = freePort();
    hub = new RunningHub({"--lan"}, [lanPort](const std::filesystem::path& home) {
      phone = new PairedPhone(home, lanPort);
      // Always relay, so the hook waits for the phone whoever sits at the computer.
      writeFile(home / "relay.json", R"({"awayAfterSeconds":120,"relayWhen":"always"})");
    }, {{"VELMO_LAN_PORT", std::to_string(lanPort)}, {"VELMO_LAN_BIND", "127.0.0.1"}});
  }
  static void TearDownTestSuite() {
    EXPECT_EQ(hub->process().stop().status, 0);
    delete hub;
    delete phone;
  }
  void SetUp() override { ASSERT_THAT(hub->banner(), ::testing::HasSubstr("listening")); }

  static ProgramInput velmo(std::vector<std::string> arguments, std::optional<std::string> input) {
    return velmoInput(std::move(arguments),
                      {{"VELMO_HOME", hub->home().string()}, {"VELMO_PORT", std::to_string(hub->port())}},
                      std::move(input));
  }

  static RunningHub* hub;
  static PairedPhone* phone;
};
RunningHub* VelmoHook::hub = nullptr;
PairedPhone* VelmoHook::phone = nullptr;

TEST_F(VelmoHook, AnIgnoredEventPrintsNothing) {
  const auto run = runProgram(velmoPath(), velmo({"hook", "claude"}, ignoredHook));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out + run.err, "");
}

TEST_F(VelmoHook, AWaitOfZeroReturnsAtOnceWithoutReadingInput) {
  // As `yes | velmo hook claude --wait 0`: input that never ends.
  const auto run = runProgram(velmoPath(), velmo({"hook", "claude", "--wait", "0"}, std::nullopt));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out + run.err, "");
}

TEST_F(VelmoHook, APermissionWaitsForTheAnswerAndPrintsTheAgentsReply) {
  using Decision = VelmoAnswer::Decision;
  const struct {
    VelmoAnswer answer;
    std::string reply;
  } cases[] = {
      {{Decision::allow, std::nullopt, std::nullopt, std::nullopt},
       R"({"hookSpecificOutput":{"decision":{"behavior":"allow"},"hookEventName":"PermissionRequest"}})"},
      {{Decision::deny, "too risky", std::nullopt, std::nullopt},
       R"({"hookSpecificOutput":{"decision":{"behavior":"deny","message":"too risky"},"hookEventName":"PermissionRequest"}})"},
  };
  for (const auto& c : cases) {
    Program hook(velmoPath(), velmo({"hook", "claude", "--wait", "60"}, permissionHook));
    const auto pending = phone->awaitPending();
    ASSERT_EQ(pending.size(), 1u) << "the hook's request never reached the hub";
    EXPECT_EQ(pending[0].detail, "rm -rf build");
    EXPECT_TRUE(phone->answer(pending[0].id, c.answer));
    const auto run = hook.finish();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.reply);
    EXPECT_EQ(run.err, "");
  }
}

}  // namespace
}  // namespace velmo::testing
