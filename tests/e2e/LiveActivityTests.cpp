// The live activity of the real velmod: whether it can push (apns.json and its key), the phone's
// tokens through the loopback route and the LAN link, and pushes to nghttpd standing in for APNs.

#include "tests/Support/Eventually.h"
#include "tests/Support/LoopbackServer.h"
#include "tests/Support/Nghttpd.h"
#include "tests/Support/TestSupport.h"
#include "tests/cli/RunProgram.h"
#include "tests/e2e/PairedPhone.h"
#include "tests/e2e/RunningHub.h"

#include "VelmoCore/LiveActivity/APNs.h"

#include <boost/asio/io_context.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velmo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using ::testing::HasSubstr;

// The two tokens share a length and alphabet but no value, so a log line or request path shows
// which of them was used. Both are in lower case: the route test below sends the start token in
// upper case and expects a 400.
const std::string startToken = "00112233445566778899aabbccddeeff";
const std::string activityToken = "ffeeddccbbaa99887766554433221100";
// keyPath is relative and is looked up in the home folder, which is why the tests copy their key
// to k.p8 there. The keyID is what the hub prints when pushing is on.
const std::string apnsConfig = R"({"keyPath":"k.p8","keyID":"ABCDEFGHIJ","teamID":"0123456789"})";

// `velmo pair` in the home folder; the new pairing's id.
std::string pairPhone(const fs::path& home) {
  const auto run = runVelmo({"pair", "--name", "Phone"}, {{"VELMO_HOME", home.string()}, {"VELMO_NO_OPEN", "1"}});
  EXPECT_EQ(run.status, 0) << run.err;
  // The marker is four characters long and the id sixteen, so "(id 0123456789abcdef)" gives
  // 0123456789abcdef. Output without the marker gives an empty string, which callers must check
  // for if they depend on the id.
  const auto at = run.out.find("(id ");
  return at == std::string::npos ? "" : run.out.substr(at + 4, 16);
}

// JSON text as a value; null for a missing file or anything else that is not JSON.
json parsed(const std::string& text) {
  // With exceptions turned off, bad text gives a discarded value instead of a throw. It is turned
  // into a plain null so that waiting code has one "nothing there yet" value to test for.
  json value = json::parse(text, nullptr, false);
  return value.is_discarded() ? json() : value;
}

// The file's JSON once `holds` is true of it; what is there (or null) after the patience.
json jsonFileOnce(const fs::path& file, const std::function<bool(const json&)>& holds,
                  std::chrono::milliseconds patience = hubPatience) {
  // Each look at the file parses its text afresh, so `holds` may be handed null while the file is
  // missing or incomplete. It must accept null without throwing.
  return parsed(fileOnce(file, [&](const std::string& text) { return holds(parsed(text)); }, patience));
}
// A member of a JSON object, or null for anything else.
json member(const json& value, const std::string& key) {
  // The type check comes first because `at` throws on anything but an object. Calls can therefore
  // be nested, as in member(member(t, id), "activity"), even when the outer member is missing.
  return value.is_object() && value.contains(key) ? value.at(key) : json();
}

json statusOnce(const RunningHub& hub, const std::function<bool(const json&)>& holds) {
  return jsonFileOnce(hub.home() / "live-push.json", holds);
}

HTTPCall post(const RunningHub& hub, std::string target, std::string body) {
  return HTTPCall{"POST", std::move(target), {hub.bearer(), "Content-Type: application/json"}, std::move(body)};
}
// `tokens` is pasted in as raw JSON and must be a complete value, while keyID gets its quotes
// here.
HTTPCall liveTokens(const RunningHub& hub, const std::string& keyID, const std::string& tokens) {
  return post(hub, "/v1/live-tokens", R"({"keyID":")" + keyID + R"(","tokens":)" + tokens + "}");
}
// The question goes into the JSON unescaped, so it must hold no quotes or backslashes.
std::string askUser(const std::string& question, int timeoutSeconds = 120) {
  return R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"ask_user","arguments":{"question":")" +
         question + R"(","options":["Yes","No"],"timeout_seconds":)" + std::to_string(timeoutSeconds) + "}}}";
}
// An MCP question left waiting on its own connection.
std::unique_ptr<Client> ask(const RunningHub& hub, const std::string& question, int timeoutSeconds = 120) {
  // Only the request is sent and no reply is read, so this returns while the question is still
  // open. The caller owns the client, and with it the connection's lifetime.
  auto client = std::make_unique<Client>(hub.port());
  client->send(post(hub, "/mcp?client=probe", askUser(question, timeoutSeconds)).bytes());
  return client;
}
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  // The search moves on by one character, so overlapping matches count too: "aa" is found twice in
  // "aaa".
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(LiveActivity, EachStartSaysWhetherItCanPushAndWritesItsStatus) {
  // The cases go one step further each time: no config, a keyID of the wrong form, a key file that
  // is missing, an RSA key where a P-256 one is needed, then a setup that works. An unset `config`
  // or `key` means that file is not created.
  const struct {
    std::optional<std::string> config;
    std::optional<std::string> key;
    std::vector<std::string> arguments;
    std::string line;
    json status;
  } cases[] = {
      {std::nullopt, std::nullopt, {}, "velmod: live activity push: not configured (no apns.json)\n",
       {{"phones", 0}, {"state", "notConfigured"}}},
      {R"({"keyPath":"k.p8","keyID":"abc","teamID":"ABCDEFGHIJ"})", std::nullopt, {},
       "velmod: live activity push: off, apns.json invalid (keyID)\n",
       {{"lastError", "keyID"}, {"phones", 0}, {"state", "invalid"}}},
      {apnsConfig, std::nullopt, {}, "velmod: live activity push: off, the key file cannot be used (keyFile)\n",
       {{"lastError", "keyFile"}, {"phones", 0}, {"state", "invalid"}}},
      {apnsConfig, "apns-rsa.p8", {}, "velmod: live activity push: off, the key file cannot be used (key)\n",
       {{"lastError", "key"}, {"phones", 0}, {"state", "invalid"}}},
      {apnsConfig, "apns-p256.p8", {"--sandbox"}, "velmod: live activity push: on (sandbox, key ABCDEFGHIJ)\n",
       {{"phones", 0}, {"state", "on"}}},
  };
  for (const auto& c : cases) {
    RunningHub hub(c.arguments, [&](const fs::path& home) {
      if (c.config) writeFile(home / "apns.json", *c.config);
      if (c.key) fs::copy_file(supportData() / *c.key, home / "k.p8");
    });
    ASSERT_THAT(hub.banner(), HasSubstr("listening"));
    EXPECT_THAT(hub.process().standardError(), ::testing::StartsWith(c.line));
    // The wait ends at the first readable status and the comparison is exact, so the first status
    // a start writes must already be the right one.
    EXPECT_EQ(statusOnce(hub, [](const json& s) { return !s.is_null(); }), c.status) << c.line;
    EXPECT_EQ(hub.process().stop().status, 0);
  }
}

TEST(LiveActivity, AKeyAnotherUserOwnsOrMayWriteTurnsPushingOffWithItsReason) {
  for (const auto& c : untrustedCases()) {
    // Giving a file to another user takes root, so without it only the cases about the file's mode
    // run.
    if (c.otherOwner && ::geteuid() != 0) {
      GTEST_LOG_(INFO) << "not root: a key of another user cannot be made here";
      continue;
    }
    RunningHub hub({}, [&](const fs::path& home) {
      writeFile(home / "apns.json", apnsConfig);
      // The key itself is the one that turns pushing on in the test above, so only its owner or
      // mode can be the reason for refusing it.
      fs::copy_file(supportData() / "apns-p256.p8", home / "k.p8");
      // A failed ASSERT inside this lambda leaves the lambda only. The hub would still start, and
      // the checks after it would run on a half-prepared home.
      ASSERT_EQ(::chmod((home / "k.p8").c_str(), c.mode), 0);
      if (c.otherOwner) {
        ASSERT_EQ(::chown((home / "k.p8").c_str(), 65534, 65534), 0);
      }
    });
    // The word about the key comes first.
    ASSERT_THAT(hub.process().line(1).value_or(""), HasSubstr("listening"));
    EXPECT_THAT(hub.process().standardError(),
                ::testing::StartsWith("velmod: ignoring " + (hub.home() / "k.p8").string() + ": " + c.why +
                                      "\nvelmod: live activity push: off, the key file cannot be used (keyFile)\n"));
    EXPECT_EQ(statusOnce(hub, [](const json& s) { return !s.is_null(); }),
              json({{"lastError", "keyFile"}, {"phones", 0}, {"state", "invalid"}}))
        << c.why;
    EXPECT_EQ(hub.process().stop().status, 0);
  }
}

TEST(LiveActivity, APairedPhonesTokensAreStoredOverTheRouteAndTheLANLink) {
  // The port is picked before the hub starts because both sides need it: the hub through its
  // environment, the phone later when it connects.
  const std::uint16_t lanPort = freePort();
  std::string id;
  RunningHub hub({"--lan"}, [&](const fs::path& home) { id = pairPhone(home); },
                 {{"VELMO_LAN_PORT", std::to_string(lanPort)}, {"VELMO_LAN_BIND", "127.0.0.1"}});
  ASSERT_THAT(hub.process().line(1).value_or(""), HasSubstr("sealed requests only"));
  ASSERT_EQ(id.size(), 16u);

  // The order matters, as all cases go to one hub. The first stores updatedAt 5, so the second,
  // with 4, is older and is answered with stored false. The last two carry 6, new enough to be
  // stored, and so must fail for the upper-case token and the unknown pairing alone. push is false
  // because this home has no apns.json.
  const struct {
    std::string keyID;
    std::string tokens;
    int status;
    std::string reply;
  } cases[] = {
      {id, R"({"start":")" + startToken + R"(","updatedAt":5})", 200, R"({"push":false,"stored":true})"},
      {id, R"({"start":")" + startToken + R"(","updatedAt":4})", 200, R"({"push":false,"stored":false})"},
      {id, R"({"start":"00112233445566778899AABBCCDDEEFF","updatedAt":6})", 400, R"({"error":"invalid_args"})"},
      {"0123456789abcdef", R"({"start":")" + startToken + R"(","updatedAt":6})", 404, R"({"error":"not_found"})"},
  };
  for (const auto& c : cases) {
    const auto reply = hub.call(liveTokens(hub, c.keyID, c.tokens));
    EXPECT_EQ(reply.status, c.status) << c.tokens;
    EXPECT_EQ(reply.body, c.reply) << c.tokens;
  }
  EXPECT_TRUE(hub.process().says("velmod: live tokens from " + id.substr(0, 6) + ": activity=false start=true\n"));
  // One line for four requests: the stale and the refused ones must not be logged as received
  // tokens.
  EXPECT_EQ(occurrences(hub.process().standardError(), "live tokens from"), 1u);
  EXPECT_EQ(statusOnce(hub, [](const json& s) { return member(s, "phones") == 1; }),
            (json{{"phones", 1}, {"state", "notConfigured"}}));
  EXPECT_EQ(json::parse(contents(hub.home() / "live-tokens.json")),
            (json{{id, {{"start", startToken}, {"updatedAt", 5}}}}));

  // The same over the sealed link, for a phone paired there.
  PairedPhone phone(hub.home(), lanPort);
  RemoteArgs args;
  // Only the activity token is set this time, so a phone counts as stored without a start token.
  args.liveTokens = LiveTokens{.activity = activityToken, .updatedAt = 7};
  EXPECT_EQ(phone.call(RemoteOp::liveTokens, "r-live-1", args),
            json::parse(R"({"ok":true,"result":{"push":false,"stored":true}})"));
  EXPECT_EQ(statusOnce(hub, [](const json& s) { return member(s, "phones") == 2; })["phones"], 2);

  // Unpaired, its tokens go at the next change.
  const auto unpaired = runVelmo({"unpair", id}, {{"VELMO_HOME", hub.home().string()}});
  ASSERT_EQ(unpaired.status, 0) << unpaired.err;
  // `velmo unpair` is a separate program, and the running hub drops the tokens only when something
  // changes. This question is that change, and its one-second timeout keeps it from lingering.
  const auto change = ask(hub, "Still there?", 1);
  EXPECT_TRUE(hub.process().says("velmod: live tokens dropped: pairing " + id.substr(0, 6) + " removed\n"));
  // The object check is needed: a file that cannot be parsed reads as null, which does not contain
  // the id either and would end the wait too early.
  const json left =
      jsonFileOnce(hub.home() / "live-tokens.json", [&](const json& t) { return t.is_object() && !t.contains(id); });
  EXPECT_FALSE(left.contains(id));
  // What remains is the entry of the phone paired over the link.
  EXPECT_EQ(left.size(), 1u);
  EXPECT_EQ(hub.process().stop().status, 0);
}

TEST(LiveActivity, ARestartWithAPhoneStoredCountsItAtOnce) {
  TemporaryHome home;
  const std::string id = pairPhone(home.home());
  // As an earlier run left it.
  writeFile(home.home() / "live-tokens.json", R"({")" + id + R"(":{"start":")" + startToken + R"(","updatedAt":5}})");
  HubProcess hub({"--port", std::to_string(freePort())}, home.home());
  ASSERT_THAT(hub.firstLine().value_or(""), HasSubstr("listening"));
  // No request is made before this, so the count can only come from the file read at start. The
  // short patience is what "at once" means here.
  const json status = jsonFileOnce(home.home() / "live-push.json", [](const json& s) { return member(s, "phones") == 1; },
                                   2000ms);
  EXPECT_EQ(status, (json{{"phones", 1}, {"state", "notConfigured"}}));
  EXPECT_EQ(hub.stop().status, 0);
}

class LiveActivityWithAPNs : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the tests need no check of their own.
    if (!Nghttpd::installed()) GTEST_SKIP() << "nghttpd is missing: scripts/install-deps.sh installs it";
  }
  // velmod with a usable APNs key and a paired phone, its pushes going to `apns`.
  std::unique_ptr<RunningHub> hubPushingTo(const std::string& apns, std::optional<fs::path> trust) {
    std::map<std::string, std::string> environment{{"VELMO_APNS_HOST", apns}};
    if (trust) environment["VELMO_APNS_CA"] = trust->string();
    // The setup lambda runs during construction and fills in the fixture's `id`, so tests may use
    // `id` only after this method has returned.
    auto hub = std::make_unique<RunningHub>(
        std::vector<std::string>{},
        [&](const fs::path& home) {
          writeFile(home / "apns.json", apnsConfig);
          fs::copy_file(supportData() / "apns-p256.p8", home / "k.p8");
          id = pairPhone(home);
        },
        environment);
    EXPECT_THAT(hub->process().standardError(), HasSubstr("live activity push: on (production, key ABCDEFGHIJ)"));
    return hub;
  }

  std::string id;
};

TEST_F(LiveActivityWithAPNs, AnAskStartsTheActivityAndAnsweringEveryAskEndsIt) {
  Nghttpd apns({"3/device/" + startToken, "3/device/" + activityToken});
  const auto hub = hubPushingTo("localhost:" + std::to_string(apns.port()), Nghttpd::certificate());
  ASSERT_EQ(hub->call(liveTokens(*hub, id, R"({"start":")" + startToken + R"(","updatedAt":5})")).body,
            R"({"push":true,"stored":true})");

  // The clock is read before the question is sent, so the measured time can only be longer than
  // the hub's own delay and the lower bound below cannot fail through a slow send.
  const auto asked = std::chrono::steady_clock::now();
  const auto first = ask(*hub, "Deploy?");
  ASSERT_TRUE(hub->process().says("velmod: live push start p=10 token=5947d7c3 status=200\n"));
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 900ms);  // one debounce after the ask
  // The state is "on" from the start of the hub, before any push. Waiting for lastPushAt as well
  // makes sure the status read is the one written after the push. Its value depends on the clock,
  // so only its presence is checked.
  const json on = statusOnce(*hub, [](const json& s) { return member(s, "state") == "on" && !member(s, "lastPushAt").is_null(); });
  EXPECT_EQ(on.value("state", ""), "on");
  EXPECT_TRUE(on.contains("lastPushAt"));

  // A second ask within the start cooldown, with no activity to update: no push.
  const auto second = ask(*hub, "Migrate?");
  // The first push is already in the log, so a count above one would mean a second. The expected
  // result is that the whole 2500 ms pass without it.
  EXPECT_FALSE(hub->process().readErrorUntil(
      [](const std::string& error) { return occurrences(error, "velmod: live push ") > 1; }, 2500ms));

  // The phone's activity reports its token; both asks answered at once end it.
  ASSERT_EQ(hub->call(liveTokens(*hub, id, R"({"activity":")" + activityToken + R"(","start":")" + startToken +
                                               R"(","updatedAt":6})"))
                .body,
            R"({"push":true,"stored":true})");
  // Both questions must be listed before either is answered, since the end push is expected only
  // once none is left.
  const json pending = json::parse(hub->call(HTTPCall{"GET", "/v1/requests?state=pending", {hub->bearer()}, ""}).body);
  ASSERT_EQ(pending.size(), 2u);
  for (const auto& request : pending) {
    EXPECT_EQ(hub->call(post(*hub, "/v1/requests/" + request.at("id").get<std::string>() + "/answer", R"({"text":"Yes"})"))
                  .status,
              200);
  }
  EXPECT_TRUE(hub->process().says("velmod: live push end p=5 token=" + APNs::tokenTag(activityToken) + " status=200\n"));
  // The second condition rules out a missing or unreadable file, where the activity would also
  // read as null. The phone's entry has to survive with its start token, ready for the next
  // activity.
  const json stored = jsonFileOnce(hub->home() / "live-tokens.json", [&](const json& t) {
    return member(member(t, id), "activity").is_null() && !member(t, id).is_null();
  });
  EXPECT_EQ(stored, (json{{id, {{"start", startToken}, {"updatedAt", 6}}}}));
  // One start and one end in total: neither the second question nor the first of the two answers
  // caused a push.
  EXPECT_EQ(occurrences(hub->process().standardError(), "velmod: live push "), 2u);

  // Both went over one connection, as streams 1 and 3.
  EXPECT_EQ(apns.connectionsWithRequests().size(), 1u);
  // HTTP/2 numbers a client's streams with odd integers, so the second request on a connection is
  // stream 3.
  EXPECT_THAT(apns.frames(), HasSubstr("recv (stream_id=3) :path: /3/device/" + activityToken));
  EXPECT_EQ(hub->process().stop().status, 0);
}

TEST_F(LiveActivityWithAPNs, SIGTERMDuringAPushToASilentHostStillEndsTheHubInTime) {
  boost::asio::io_context io;
  LoopbackServer silent(io);  // takes connections and never answers
  const auto hub = hubPushingTo("127.0.0.1:" + std::to_string(silent.port()), std::nullopt);
  ASSERT_EQ(hub->call(liveTokens(*hub, id, R"({"start":")" + startToken + R"(","updatedAt":5})")).status, 200);
  const auto asked = ask(*hub, "Deploy?");
  // The push is under way after the debounce, and no answer comes.
  EXPECT_FALSE(hub->process().says("velmod: live push ", 1500ms));
  const auto exit = hub->process().stop();
  EXPECT_EQ(exit.status, 0);
  EXPECT_LT(exit.after, 3000ms);
  // A sanitized build reports errors on standard error, so this also catches memory misuse while
  // the unfinished push is torn down.
  EXPECT_THAT(hub->process().standardError(), ::testing::Not(HasSubstr("Sanitizer")));
}

}  // namespace
}  // namespace velmo::testing
