// The plug-in scripts in Node, each loaded by a small stand-in for its agent, with `bin` the
// real velmo and a velmod of its own: answers reach the agent, and anything unexpected makes
// no decision.

#include "VelmoMacUI/AgentHooks/PluginScripts.h"
#include "tests/Support/Eventually.h"
#include "tests/cli/RunProgram.h"
#include "tests/e2e/RunningHub.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

namespace velmo::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Checks which decision a plug-in hands back to its agent when velmo answers, cannot reach a hub
// or misbehaves. prepare() writes the script and a driver side by side, start() runs the driver in
// Node, and the driver calls the plug-in's handlers and prints what came of it for the test to
// read. One hub serves the whole suite, while the folder belongs to a single test, so tests find
// their own request by the command text in it.
const fs::path node = "/usr/bin/node";

class PluginScripts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    hub = new RunningHub({}, [](const fs::path& home) {
      writeFile(home / "relay.json", R"({"awayAfterSeconds":120,"relayWhen":"always"})");
    });
  }
  static void TearDownTestSuite() {
    EXPECT_EQ(hub->process().stop().status, 0);
    delete hub;
  }
  // Both checks run before each test body, and a skip or a fatal failure here keeps that body from
  // running.
  void SetUp() override {
    if (!fs::exists(node)) GTEST_SKIP() << "no Node.js";
    ASSERT_THAT(hub->banner(), ::testing::HasSubstr("listening"));
  }

  // Port 0 means the hub's own port; any other value keeps the hub's home but sends velmo
  // elsewhere.
  static std::map<std::string, std::string> environment(int port = 0) {
    return {{"VELMO_HOME", hub->home().string()}, {"VELMO_PORT", std::to_string(port ? port : hub->port())}};
  }
  // The plug-in as a module beside a driver that plays the agent.
  fs::path prepare(const std::string& script, const std::string& driver) const {
    writeFile(folder.path() / "velmo-dassik.mjs", script);
    // The relative import resolves from the driver's folder, so both files must lie together. The
    // .mjs ending makes Node load them as ES modules, which the import and the drivers' top-level
    // await need.
    writeFile(folder.path() / "driver.mjs", "import plugin from \"./velmo-dassik.mjs\";\n" + driver);
    return folder.path() / "driver.mjs";
  }
  // The caller decides when to call finish(), so a test can answer a request while the driver
  // still waits for it.
  static std::unique_ptr<Program> start(const fs::path& driver, int port = 0) {
    ProgramInput in;
    in.arguments = {driver.string()};
    in.environment = environment(port);
    return std::make_unique<Program>(node, in);
  }
  // Searches the request's whole JSON text, not one field of it.
  static std::optional<json> pendingTitled(const std::string& text) {
    return hub->pendingOnce([&](const json& request) { return request.dump().find(text) != std::string::npos; });
  }
  static int closedPort() { return freePort(); }

  TemporaryHome folder;
  static inline RunningHub* hub = nullptr;
};

// The plug-in decides by changing the event it is given, so the driver prints that object after
// the await; "ask", the value it starts with, means no decision. start() passes no further
// argument, so process.argv[2] is undefined and the command is "rm -rf opencode-build".
const std::string openCodeDriver = R"(
let evaluate;
plugin.setup({ permission: { hook: (name, handler) => { if (name === "evaluate") evaluate = handler; } },
               location: { directory: "/tmp" } });
const event = { effect: "ask", sessionID: "opencode-e2e", agent: "build", action: "bash",
                resources: [process.argv[2] || "rm -rf opencode-build"], metadata: {} };
await evaluate(event);
console.log(JSON.stringify(event));
)";

TEST_F(PluginScripts, OpenCodeTakesTheAnswerFromThePhone) {
  const std::string velmo = velmoPath().string();
  auto run = start(prepare(velmo::PluginScripts::openCode(velmo, 120), openCodeDriver));
  // The driver is still inside evaluate() here. The request must show up at the hub first, because
  // the answer below needs its id.
  const auto request = pendingTitled("rm -rf opencode-build");
  ASSERT_TRUE(request) << run->finish().err;
  const auto answered = runVelmo({"answer", (*request)["id"].get<std::string>(), "deny", "not now"}, environment());
  ASSERT_EQ(answered.status, 0) << answered.err;
  const auto result = run->finish();
  ASSERT_EQ(result.status, 0) << result.err;
  const json event = json::parse(result.out);
  EXPECT_EQ(event["effect"], "deny");
  EXPECT_EQ(event["message"], "not now");
}

TEST_F(PluginScripts, OpenCodeAsksItselfWhenTheHubIsGone) {
  const std::string velmo = velmoPath().string();
  // Only the port differs from the test above, so the event should come back with the effect the
  // driver gave it and the script should still end normally.
  const auto result = start(prepare(velmo::PluginScripts::openCode(velmo, 120), openCodeDriver), closedPort())->finish();
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(json::parse(result.out)["effect"], "ask");
}

TEST_F(PluginScripts, KiloRelaysARepeatedAskOnce) {
  const std::string velmo = velmoPath().string();
  // Both events carry the id "per-kilo-1". The timer keeps Node running for 30 seconds after the
  // print, so the process is still there while the test counts requests.
  const std::string driver = R"(
const handle = plugin.server({ directory: "/tmp", client: { postSessionIdPermissionsPermissionId: async () => {} } });
const asked = { type: "permission.asked",
                properties: { id: "per-kilo-1", sessionID: "kilo-e2e", type: "bash", pattern: "rm -rf kilo-build" } };
await handle({ event: asked });
await handle({ event: asked });
console.log("asked");
setTimeout(() => {}, 30000);
)";
  ProgramInput in{{prepare(velmo::PluginScripts::kilo(velmo, 120), driver).string()}, environment(), std::nullopt};
  Program run(node, in);
  // Reads one line instead of calling finish(), which would sit out the timer.
  ASSERT_EQ(run.readLine(), "asked");
  // The first request has to be there before 300 ms without a second one can prove anything.
  ASSERT_TRUE(pendingTitled("rm -rf kilo-build"));
  const auto matching = [&] {
    std::size_t count = 0;
    for (const auto& request : hub->pending()) count += request.dump().find("kilo-build") != std::string::npos;
    return count;
  };
  EXPECT_TRUE(absentFor([&] { return matching() > 1; }, std::chrono::milliseconds(300)));
  EXPECT_EQ(matching(), 1u);
}

TEST_F(PluginScripts, AmpAllowsAReadAtOnce) {
  const std::string velmo = velmoPath().string();
  // confirm() throws instead of answering, so an "allow" cannot have come from the user.
  const std::string driver = R"(
let onCall;
plugin({ on: (name, handler) => { if (name === "tool.call") onCall = handler; },
         helpers: { shellCommandFromToolCall: () => undefined, filesModifiedByToolCall: () => [],
                    filePathFromURI: (uri) => uri },
         system: { workspaceRoot: "/tmp" } });
const answer = await onCall({ tool: "read_file", toolUseID: "t1", input: { path: "/tmp/x" }, thread: { id: "amp-e2e" } },
                            { ui: { confirm: async () => { throw new Error("asked"); } } });
console.log(JSON.stringify(answer));
)";
  // Counted rather than taken as zero, because other tests use the same hub.
  const std::size_t before = hub->pending().size();
  const auto result = start(prepare(velmo::PluginScripts::amp(velmo, 120), driver))->finish();
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(json::parse(result.out), json({{"action", "allow"}}));
  EXPECT_EQ(hub->pending().size(), before);
}

// A stand-in for velmo: its reply is too long, or it fails.
TEST_F(PluginScripts, ALongReplyOrAFailureIsNoDecision) {
  const fs::path fake = folder.path() / "bin/velmo";
  // Each reply contains an allow with one defect: 70000 spaces in front of it, an exit status of
  // 3, or an array around it. A plug-in that overlooked the defect would print "allow" instead of
  // "ask".
  for (const std::string body : {"head -c 70000 /dev/zero | tr '\\0' ' '; echo '{\"effect\":\"allow\"}'",
                                 "echo '{\"effect\":\"allow\"}'; exit 3", "echo '[{\"effect\":\"allow\"}]'"}) {
    SCOPED_TRACE(body);
    writeFile(fake, "#!/bin/sh\ncat >/dev/null\n" + body + "\n");
    fs::permissions(fake, fs::perms(0755));
    const auto result = start(prepare(velmo::PluginScripts::openCode(fake.string(), 120), openCodeDriver))->finish();
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(json::parse(result.out)["effect"], "ask");
  }
  writeFile(fake, "#!/bin/sh\ncat >/dev/null\necho '{\"effect\":\"allow\"}'\n");
  const auto allowed = start(prepare(velmo::PluginScripts::openCode(fake.string(), 120), openCodeDriver))->finish();
  EXPECT_EQ(json::parse(allowed.out)["effect"], "allow");
}

}  // namespace
}  // namespace velmo::testing
