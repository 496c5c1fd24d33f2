/*
 * Starts real hub processes with the LAN listener on, off or impossible to start, and checks what
 * they print and what the listener answers. The start-up tests drive a HubProcess and compare its
 * exit status and its exact output lines. The last test goes the whole way: a phone is paired in
 * the home folder before use, a hook call blocks on the loopback port, and the phone's sealed
 * answer releases it. Ports come from freePort in nearly all cases, so that parallel hubs do not
 * collide.
 */
#include "tests/e2e/PairedPhone.h"
#include "tests/e2e/RunningHub.h"

#include <nlohmann/json.hpp>

#include <future>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velmo::testing {
namespace {

TEST(HubLAN, TheLANPortMustDifferFromTheLoopbackPort) {
  TemporaryHome home;
  // No LAN port is given, so the clash is with the one the hub falls back on.
  HubProcess hub({"--port", "4751", "--lan"}, home.home());
  EXPECT_EQ(hub.waitForExit().status, 1);
  // The live-activity hub has said its word by then.
  EXPECT_EQ(hub.standardError(),
            std::string(HubProcess::notConfiguredLine) + "velmod: the LAN port must differ from the local port 4751\n");
}

TEST(HubLAN, ALANListenerThatCannotStartSaysSoWithItsAddress) {
  RunningHub holder;
  // Once the banner is there, the holder has its port, which the second case below relies on to
  // find it taken.
  ASSERT_THAT(holder.banner(), ::testing::HasSubstr("listening"));
  const auto lanPort = freePort();
  const struct {
    std::string bind;
    std::string port;
    std::string why;
  } cases[] = {
      {"not-an-address", std::to_string(lanPort), "Invalid argument"},
      {"127.0.0.1", std::to_string(holder.port()), "Address already in use"},
  };
  for (const auto& c : cases) {
    TemporaryHome home;
    // The loopback port is a free one in both cases, so the failure can come only from the LAN
    // address or port.
    HubProcess hub({"--port", std::to_string(freePort()), "--lan"}, home.home(),
                   {{"VELMO_LAN_PORT", c.port}, {"VELMO_LAN_BIND", c.bind}});
    EXPECT_EQ(hub.waitForExit().status, 1);
    // Said before any banner, so nothing claims to be listening.
    EXPECT_EQ(hub.standardError(), std::string(HubProcess::notConfiguredLine) + "velmod: cannot start the LAN listener on " +
                                       c.bind + ":" + c.port + ": " + c.why + "\n");
  }
}

TEST(HubLAN, VelmoLANOfOneStartsTheSealedListenerBesideTheLoopbackOne) {
  TemporaryHome home;
  const auto port = freePort();
  const auto lanPort = freePort();
  // The environment alone turns the listener on here; there is no --lan argument.
  HubProcess hub({"--port", std::to_string(port)}, home.home(),
                 {{"VELMO_LAN", "1"}, {"VELMO_LAN_PORT", std::to_string(lanPort)}, {"VELMO_LAN_BIND", "127.0.0.1"}});
  EXPECT_EQ(hub.line(0).value_or(""), "velmod 0.1.0 listening on 127.0.0.1:" + std::to_string(port) + "\n");
  EXPECT_EQ(hub.line(1).value_or(""),
            "velmod LAN listener on 127.0.0.1:" + std::to_string(lanPort) + " (sealed requests only)\n");

  // Anything but a sealed request from a paired phone gets the same empty 404.
  for (const HTTPCall& call : {HTTPCall{"GET", "/p/v1", {}, ""}, HTTPCall{"GET", "/health", {}, ""},
                               HTTPCall{"POST", "/p/v1", {"x-velmo-key: 0123456789abcdef"}, "x"}}) {
    Client client(lanPort);
    ASSERT_TRUE(client.connected());
    client.send(call.bytes());
    const ParsedResponse response = client.readResponse();
    // Even /health, which the loopback port answers without a token, gives the plain 404 here, so
    // a stranger on the network learns nothing about the hub.
    EXPECT_EQ(response.status, 404) << call.method << " " << call.target;
    EXPECT_EQ(response.body, "");
  }
}

TEST(HubLAN, VelmoLANOtherThanOneLeavesTheListenerOff) {
  TemporaryHome home;
  const auto port = freePort();
  // Both listeners are given the same port as a trap. If "true" switched the LAN listener on, the
  // hub would end with the complaint about equal ports, and the banner would never come.
  HubProcess hub({"--port", std::to_string(port)}, home.home(), {{"VELMO_LAN", "true"}, {"VELMO_LAN_PORT", std::to_string(port)}});
  EXPECT_EQ(hub.firstLine().value_or(""), "velmod 0.1.0 listening on 127.0.0.1:" + std::to_string(port) + "\n");
}

TEST(HubLAN, APairedPhoneAnswersAWaitingHookOverTheSealedListener) {
  const auto lanPort = freePort();
  // Declared before the hub because the hub's callback fills it in.
  std::optional<PairedPhone> phone;
  RunningHub hub({"--lan"}, [&](const std::filesystem::path& home) {
    phone.emplace(home, lanPort);
    // Always relay, so the hook waits for the phone whoever sits at the computer.
    writeFile(home / "relay.json", R"({"awayAfterSeconds":120,"relayWhen":"always"})");
  }, {{"VELMO_LAN_PORT", std::to_string(lanPort)}, {"VELMO_LAN_BIND", "127.0.0.1"}});
  // The second line appears when the LAN listener is up, so the phone can call from here on.
  ASSERT_THAT(hub.process().line(1).value_or(""), ::testing::HasSubstr("sealed requests only"));

  const nlohmann::json hello = phone->call(RemoteOp::hello, "r-hello");
  ASSERT_TRUE(hello.value("ok", false)) << hello.dump();
  EXPECT_EQ(hello["result"]["version"], "0.1.0");

  // The hook call does not return until the phone has answered or the wait runs out, so it needs a
  // thread of its own while the test plays the phone.
  auto hook = std::async(std::launch::async, [&] {
    return hub.call(hub.hook("claude", R"({"hook_event_name":"PermissionRequest","session_id":"s1","tool_name":"Bash","tool_input":{"command":"rm -rf build"}})", "?wait=30"));
  });
  const std::vector<VelmoRequest> pending = phone->awaitPending();
  ASSERT_EQ(pending.size(), 1u);
  // The detail shown to the phone is the command taken from the hook's tool_input.
  EXPECT_EQ(pending[0].detail, "rm -rf build");

  EXPECT_TRUE(phone->answer(pending[0].id, VelmoAnswer{VelmoAnswer::Decision::allow, std::nullopt, std::nullopt, std::nullopt}));
  // The phone's "allow" comes back as the hook's own answer, in the form the agent expects for a
  // PermissionRequest.
  EXPECT_EQ(hook.get().body, R"({"hookSpecificOutput":{"decision":{"behavior":"allow"},"hookEventName":"PermissionRequest"}})");

  // The same sealed request a second time is a replay: the empty 404.
  EXPECT_TRUE(phone->call(RemoteOp::hello, "r-hello").is_null());
}

}  // namespace
}  // namespace velmo::testing
