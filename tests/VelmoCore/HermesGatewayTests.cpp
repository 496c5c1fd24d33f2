// The Hermes gateway client: where it finds hermes, what it reads of the attach output and of
// the replies, and whole operations against a fake hermes and a WebSocket server on loopback,
// with the deadline on a manual clock.

#include "Platform/Time/ManualClock.h"
#include "VelmoCore/Messaging/HermesGateway.h"
#include "tests/Support/AsyncTestSupport.h"
#include "tests/Support/FakeHermes.h"
#include "tests/Support/Eventually.h"
#include "tests/Support/LoopbackServer.h"
#include "tests/Support/TemporaryHome.h"
#include "tests/Support/TestSupport.h"
#include "tests/Support/WebSocketServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <regex>
#include <set>

namespace velmo {

inline void PrintTo(const HermesSessionInfo& value, std::ostream* out) {
  *out << value.sessionID << " / " << value.title.value_or("(none)");
}

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using GatewayError = HermesGateway::GatewayError;
using testing::FakeHermes;
using testing::runUntil;
using testing::WebSocketServer;

void makeExecutable(const fs::path& path, mode_t mode = 0755) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n";
  ::chmod(path.c_str(), mode);
}

// The error text a call throws, "" when it does not throw.
template <typename Call>
std::string failure(Call call) {
  try {
    call();
  } catch (const GatewayError& error) {
    return error.description();
  }
  return "";
}

TEST(HermesGatewayLocate, TheVariableDecidesWhenSetOtherwiseTheUsualPlacesInOrder) {
  testing::TemporaryHome folder;
  const fs::path home = folder.path() / "home";
  const fs::path own = home / ".local/bin/hermes";
  const fs::path first = folder.path() / "first/hermes", second = folder.path() / "second/hermes";
  const fs::path plain = folder.path() / "plain/hermes";
  makeExecutable(first);
  makeExecutable(second);
  makeExecutable(plain, 0644);
  fs::create_directories(folder.path() / "dir/hermes");
  const std::string path = ":" + (folder.path() / "plain").string() + "::" + first.parent_path().string() + ":" +
                           second.parent_path().string();

  struct Row {
    EnvironmentMap environment;
    std::optional<fs::path> expected;
  };
  const std::vector<Row> rows = {
      {{{"VELMO_HERMES_BIN", second.string()}, {"PATH", path}}, second},
      {{{"VELMO_HERMES_BIN", ""}, {"PATH", path}}, std::nullopt},
      {{{"VELMO_HERMES_BIN", plain.string()}, {"PATH", path}}, std::nullopt},
      {{{"VELMO_HERMES_BIN", (folder.path() / "dir/hermes").string()}, {"PATH", path}}, std::nullopt},
      {{{"PATH", path}}, first},  // empty entries and a file without execute permission skipped
      {{{"PATH", (folder.path() / "dir").string() + ":" + second.parent_path().string()}}, second},
  };
  for (const Row& row : rows) EXPECT_EQ(HermesGateway::locate(row.environment, home), row.expected);

  makeExecutable(own);
  EXPECT_EQ(HermesGateway::locate({{"PATH", path}}, home), own);
  EXPECT_EQ(HermesGateway::locate({{"VELMO_HERMES_BIN", ""}}, home), std::nullopt);
  if (!fs::exists("/opt/homebrew/bin/hermes") && !fs::exists("/usr/local/bin/hermes")) {
    EXPECT_EQ(HermesGateway::locate({}, folder.path() / "nobody"), std::nullopt);
  }
}

TEST(HermesGatewaySteps, TheAttachOutputIsOneObjectWithAURLAndProtocols) {
  const HermesGateway::Attachment full = HermesGateway::parseAttachment(FakeHermes::attachOutput("ws://127.0.0.1:9/api/ws", R"(["a","b"])") + "\n");
  EXPECT_EQ(full, (HermesGateway::Attachment{"ws://127.0.0.1:9/api/ws", {"a", "b"}, "ready"}));
  EXPECT_EQ(HermesGateway::parseAttachment(R"({"url":"u","protocols":["p"],"state":null})").state, std::nullopt);

  struct Row {
    std::string output;
    std::string error;
  };
  const std::vector<Row> rows = {
      {R"({"url":"u","protocols":["p"]})", ""},
      {R"({"url":"u","protocols":["p"],"state":"starting"})", "gateway not ready"},
      {R"({"url":"u","protocols":["p"],"state":"Ready"})", "gateway not ready"},
      {R"({"url":"u","protocols":[]})", "unreadable attach output"},
      {R"({"url":"u","protocols":["p",1]})", "unreadable attach output"},
      {R"({"url":"u","protocols":"p"})", "unreadable attach output"},
      {R"({"url":7,"protocols":["p"]})", "unreadable attach output"},
      {R"({"protocols":["p"]})", "unreadable attach output"},
      {R"({"url":"u","protocols":["p"],"state":5})", "unreadable attach output"},
      {R"({"url":"u","protocols":["p"]} {"url":"v"})", "unreadable attach output"},
      {R"(["u"])", "unreadable attach output"},
      {"gateway not running", "unreadable attach output"},
      {"", "unreadable attach output"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(failure([&] { HermesGateway::parseAttachment(row.output); }), row.error) << row.output;
  }
}

TEST(HermesGatewaySteps, OnlyAWebSocketOnTheLoopbackNamesIsThisComputersGateway) {
  for (const std::string url : {"ws://127.0.0.1:8080/api/ws", "wss://localhost/", "ws://[::1]:9/", "ws://localhost:1"}) {
    EXPECT_EQ(failure([&] { HermesGateway::gatewayURL(url); }), "") << url;
  }
  for (const std::string url : {"http://127.0.0.1:8080/", "ws://192.168.1.20:8080/", "ws://127.0.0.2:1/",
                                "ws://gateway.local/", "ws://LOCALHOST/", "ws://127.0.0.1.evil/", "ws://[::2]/",
                                "ws://user@127.0.0.1/", "127.0.0.1:8080", ""}) {
    EXPECT_EQ(failure([&] { HermesGateway::gatewayURL(url); }), "the gateway is not on this Mac") << url;
  }
}

TEST(HermesGatewaySteps, TheReplyIsTheObjectWhoseIDIsTheRequestsInteger) {
  struct Row {
    std::string message;
    bool reply;
  };
  const std::vector<Row> rows = {
      {R"({"jsonrpc":"2.0","id":3,"result":{}})", true}, {R"({"id":3.0})", true},
      {R"({"id":"3"})", false},                          {R"({"id":4})", false},
      {R"({"id":true})", false},                         {R"({"id":null})", false},
      {R"({"method":"event","params":{}})", false},      {"[3]", false},
      {"3", false},
  };
  for (const Row& row : rows) EXPECT_EQ(HermesGateway::isReplyTo(json::parse(row.message), 3), row.reply) << row.message;
}

TEST(HermesGatewaySteps, WhatEachReplyMustHold) {
  const json listed = json::parse(R"({"result":{"sessions":[{"session_id":"a","title":"T"},{"title":"no id"},
                                     {"session_id":"b","title":7},{"session_id":5}]}})");
  EXPECT_THAT(HermesGateway::sessions(listed),
              ::testing::ElementsAre(HermesSessionInfo{"a", "T"}, HermesSessionInfo{"b", std::nullopt}));
  EXPECT_TRUE(HermesGateway::sessions(json::parse(R"({"result":{"sessions":[]}})")).empty());
  for (const std::string reply : {R"({"error":{"code":1}})", R"({"result":{}})", R"({"result":{"sessions":{}}})",
                                  R"({"result":{"sessions":[1]}})", R"({"result":[]})"}) {
    EXPECT_EQ(failure([&] { HermesGateway::sessions(json::parse(reply)); }), "no sessions in the reply") << reply;
  }

  EXPECT_EQ(failure([] { HermesGateway::checkResumed(json::parse(R"({"error":null})")); }), "session.resume refused");
  EXPECT_EQ(failure([] { HermesGateway::checkResumed(json::parse(R"({"result":{"running":true}})")); }), "");

  EXPECT_EQ(HermesGateway::status(json::parse(R"({"result":{"status":"queued","sequence":4}})")), "queued");
  struct Row {
    std::string reply;
    std::string error;
  };
  const std::vector<Row> rows = {
      {R"({"error":null,"result":{"status":"queued"}})", "prompt.submit refused"},
      {R"({"result":{}})", "no status in the reply"},
      {R"({"result":{"status":1}})", "no status in the reply"},
      {R"({"result":"queued"})", "no status in the reply"},
      {R"({})", "no status in the reply"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(failure([&] { HermesGateway::status(json::parse(row.reply)); }), row.error) << row.reply;
  }
}

// Whole operations: a fake hermes that points at a WebSocket server on this loop.
class HermesGatewayTest : public ::testing::Test {
 protected:
  using Replies = std::function<std::vector<json>(const json& request)>;

  ManualClock clock;
  testing::Loop loop;
  testing::TemporaryHome folder;
  std::unique_ptr<WebSocketServer> server;
  std::unique_ptr<FakeHermes> hermes;

  // A server that answers with `replies` and a hermes whose attach output points at it.
  void serve(Replies replies, const std::string& protocols = R"(["velmo-test","extra"])") {
    server = std::make_unique<WebSocketServer>(loop.io, [replies](const std::string& message) {
      std::vector<std::string> out;
      for (const json& reply : replies(json::parse(message))) out.push_back(reply.dump());
      return out;
    });
    attachTo(server->url("/api/ws"), protocols);
  }
  void attachTo(const std::string& url, const std::string& protocols = R"(["velmo-test"])") {
    hermes = std::make_unique<FakeHermes>(folder.path(), FakeHermes::attachOutput(url, protocols));
  }

  HermesGateway gateway() { return HermesGateway(hermes->path(), HermesGateway::hubTimeout, clock); }

  template <typename T>
  testing::Spawned<T> finished(asio::awaitable<T> operation) {
    auto task = loop.start(std::move(operation));
    EXPECT_TRUE(runUntil(loop.io, [&] { return task.done(); }));
    return task;
  }
  template <typename T>
  static std::string errorOf(const testing::Spawned<T>& task) {
    try {
      task.value();
    } catch (const std::exception& error) {
      return error.what();
    }
    return "";
  }
  std::vector<json> requests(std::size_t session) const {
    std::vector<json> out;
    const std::vector<WebSocketServer::Session> all = server->sessions();
    for (const std::string& message : all.at(session).received) out.push_back(json::parse(message));
    return out;
  }
  void awaitClosed(std::size_t sessions) {
    ASSERT_TRUE(runUntil(loop.io, [&] {
      const auto all = server->sessions();
      return all.size() == sessions && std::all_of(all.begin(), all.end(), [](const auto& s) { return s.ended; });
    }));
  }
};

json reply(const json& request, json result) { return {{"jsonrpc", "2.0"}, {"id", request["id"]}, {"result", result}}; }

TEST_F(HermesGatewayTest, ListingSessionsTakesTheReplyWithItsOwnIDAndClosesNormally) {
  serve([](const json& request) -> std::vector<json> {
    return {{{"method", "event"}, {"params", {{"type", "status"}}}},
            {{"jsonrpc", "2.0"}, {"id", "1"}, {"result", {{"sessions", json::array()}}}},
            {{"jsonrpc", "2.0"}, {"id", 99}, {"result", {{"sessions", json::array()}}}},
            reply(request, {{"sessions", {{{"session_id", "h1"}, {"title", "Fix"}}, {{"session_id", "h2"}}}}})};
  });
  HermesGateway client = gateway();
  auto task = finished(client.listSessions(50));
  EXPECT_THAT(task.value(), ::testing::ElementsAre(HermesSessionInfo{"h1", "Fix"}, HermesSessionInfo{"h2", std::nullopt}));

  awaitClosed(1);
  const WebSocketServer::Session session = server->sessions().at(0);
  EXPECT_EQ(session.offered, "velmo-test, extra");
  EXPECT_EQ(session.target, "/api/ws");
  EXPECT_EQ(session.closeCode, 1000);
  EXPECT_EQ(requests(0), std::vector<json>{json::parse(R"({"jsonrpc":"2.0","id":1,"method":"session.list","params":{"limit":50}})")});
  ASSERT_EQ(hermes->runs().size(), 1u);
  EXPECT_THAT(hermes->runs()[0], ::testing::EndsWith(" gateway attach --json"));
}

TEST_F(HermesGatewayTest, EverySubmitResumesThenPromptsOnAConnectionOfItsOwnFromIDOne) {
  serve([](const json& request) -> std::vector<json> {
    if (request["method"] == "session.resume") return {reply(request, {{"session_id", "h1"}, {"running", false}})};
    return {reply(request, {{"status", "running"}, {"admission_id", "x"}})};
  });
  HermesGateway client = gateway();
  EXPECT_EQ(finished(client.submit("h1", "hi")).value(), "running");
  EXPECT_EQ(finished(client.submit("h1", "again")).value(), "running");
  awaitClosed(2);

  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  std::set<std::string> submissions;
  for (std::size_t i = 0; i < 2; ++i) {
    const std::vector<json> sent = requests(i);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], json::parse(R"({"jsonrpc":"2.0","id":1,"method":"session.resume","params":{"session_id":"h1"}})"));
    EXPECT_EQ(sent[1]["id"], 2);
    EXPECT_EQ(sent[1]["method"], "prompt.submit");
    EXPECT_EQ(sent[1]["params"]["session_id"], "h1");
    EXPECT_EQ(sent[1]["params"]["text"], i == 0 ? "hi" : "again");
    const std::string submission = sent[1]["params"]["submission_id"];
    EXPECT_TRUE(std::regex_match(submission, uuid)) << submission;
    submissions.insert(submission);
    EXPECT_EQ(server->sessions().at(i).closeCode, 1000);
  }
  EXPECT_EQ(submissions.size(), 2u);
  EXPECT_EQ(hermes->runs().size(), 2u);
}

TEST_F(HermesGatewayTest, ARefusedResumeEndsTheSubmitBeforeThePrompt) {
  serve([](const json& request) -> std::vector<json> {
    if (request["method"] == "session.resume") return {{{"jsonrpc", "2.0"}, {"id", request["id"]}, {"error", nullptr}}};
    return {{{"jsonrpc", "2.0"}, {"id", request["id"]}, {"error", {{"code", -32000}}}}};
  });
  HermesGateway client = gateway();
  EXPECT_EQ(errorOf(finished(client.submit("h1", "hi"))), "session.resume refused");
  awaitClosed(1);
  EXPECT_EQ(requests(0).size(), 1u);
  EXPECT_EQ(server->sessions().at(0).closeCode, 1000);
}

TEST_F(HermesGatewayTest, AttachFailuresAndAGatewayElsewhereReachNoServer) {
  testing::LoopbackServer elsewhere(loop.io, "127.0.0.2");
  attachTo("ws://127.0.0.2:" + std::to_string(elsewhere.port()) + "/");
  EXPECT_EQ(errorOf(finished(gateway().listSessions(50))), "the gateway is not on this Mac");

  hermes = std::make_unique<FakeHermes>(folder.path(), "no gateway", 3);
  EXPECT_EQ(errorOf(finished(gateway().listSessions(50))), "hermes gateway attach exited 3");
  hermes = std::make_unique<FakeHermes>(folder.path(), FakeHermes::attachOutput("ws://127.0.0.1:1/", R"(["p"])", "stopped"));
  EXPECT_EQ(errorOf(finished(gateway().submit("h1", "hi"))), "gateway not ready");
  loop.settle();
  EXPECT_EQ(elsewhere.connections(), 0u);

  // A hermes that cannot be started is the platform's error, not the gateway's.
  HermesGateway missing(folder.path() / "missing", HermesGateway::hubTimeout, clock);
  auto task = finished(missing.listSessions(50));
  EXPECT_THROW(task.value(), std::system_error);
}

TEST_F(HermesGatewayTest, ASilentGatewayTimesOutAtTheDeadlineAndItsConnectionIsClosed) {
  serve([](const json&) { return std::vector<json>{}; });
  HermesGateway client = gateway();
  auto task = loop.start(client.submit("h1", "hi"));
  ASSERT_TRUE(runUntil(loop.io, [&] { return !server->sessions().empty() && !server->sessions()[0].received.empty(); }));
  clock.advance(14'999ms);
  loop.settle();
  EXPECT_FALSE(task.done());
  clock.advance(1ms);
  ASSERT_TRUE(runUntil(loop.io, [&] { return task.done(); }));
  EXPECT_EQ(errorOf(task), "timed out");
  awaitClosed(1);
  EXPECT_EQ(server->sessions()[0].closeCode, 1000);
}

// The attach's pid, from the fake's log.
pid_t attachPid(const FakeHermes& hermes) {
  const std::vector<std::string> runs = hermes.runs();
  return runs.empty() ? 0 : static_cast<pid_t>(std::stoi(runs.back()));
}
bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

TEST_F(HermesGatewayTest, AnAttachThatHoldsItsOutputOpenIsEndedAtTheDeadlineAndReaped) {
  const std::string sleeper = (folder.path() / "sleeper").string();
  // Its child keeps standard output open after it exits; it hangs itself.
  for (const std::string& before : {"sleep 30 & echo $! > '" + sleeper + "'", std::string("exec sleep 30")}) {
    hermes = std::make_unique<FakeHermes>(folder.path(), FakeHermes::attachOutput("ws://127.0.0.1:1/"), 0, before);
    HermesGateway client = gateway();
    auto task = loop.start(client.listSessions(50));
    ASSERT_TRUE(runUntil(loop.io, [&] { return attachPid(*hermes) != 0; }));
    clock.advance(15s);
    ASSERT_TRUE(runUntil(loop.io, [&] { return task.done(); })) << before;
    EXPECT_EQ(errorOf(task), "timed out");
    const pid_t attach = attachPid(*hermes);
    EXPECT_TRUE(runUntil(loop.io, [&] { return gone(attach); })) << before;
    std::filesystem::remove(folder.path() / "runs.log");
  }
  pid_t child = 0;
  std::ifstream(sleeper) >> child;
  if (child > 0) ::kill(child, SIGKILL);
}

}  // namespace
}  // namespace velmo
