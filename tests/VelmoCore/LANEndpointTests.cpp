/*
 * Drives a LANEndpoint over real loopback connections, as a paired phone would. A test seals a
 * RemoteRequest with the phone's key, posts it to /p/v1 with the key ID in a header, and opens the
 * sealed answer with the same key. The endpoint and the request store work on a loop thread of
 * their own, so the tests reach the store through run(), which posts to that thread and waits.
 * Refused requests have to look alike, whatever the reason. The last test needs no loop thread and
 * covers the settings and start failures.
 */
#include "Platform/Time/ManualClock.h"
#include "VelmoCore/Relay/PhonePresence.h"
#include "VelmoCore/Remote/LANEndpoint.h"
#include "VelmoCore/RequestStore/RequestStore.h"
#include "VelmoShared/Settings/RelaySettings.h"
#include "VelmoShared/Remote/RemoteResults.h"
#include "VelmoShared/Sealing/Sealed.h"

#include "tests/Support/Eventually.h"
#include "tests/Support/TemporaryHome.h"
#include "tests/Platform/HTTPTestSupport.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>
#include <thread>
#include <vector>

namespace velmo {
namespace {

using HTTP::testing::Client;
using HTTP::testing::ParsedResponse;
using nlohmann::json;
using namespace std::chrono_literals;

// A hub's LAN endpoint on loopback, with a request store and one paired phone, running on its
// own loop thread as in the hub. Its clock stands still, so a wait ends only by what the test does.
class LANEndpointTest : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, so the endpoint goes before the presence, store, loop
  // and clock it was built with. Keep it declared below them.
  ManualClock clock;
  testing::TemporaryHome temporary;
  PairingStore pairings{temporary.home()};
  // The phone is paired before the endpoint exists, and the tests seal with the key kept in this
  // copy.
  Pairing phone = pairings.add("Handset", std::chrono::system_clock::now());
  boost::asio::io_context io;
  RequestStore store{io.get_executor(), clock, 500, 500};
  PhonePresence presence;
  std::unique_ptr<LANEndpoint> endpoint;
  std::string banner;
  std::thread thread;

  void SetUp() override {
    // The settings are written to the home directory before the endpoint is made; the hello test
    // expects these same values, away and 300, in the answer.
    RelaySettings(RelaySettings::When::away, 300).save(temporary.home());
    // Port 0 lets the system pick a free port, which endpoint->port() then tells. 4750 stands for
    // the local port and merely has to differ.
    endpoint = std::make_unique<LANEndpoint>(io, clock, LANSettings{"127.0.0.1", 0, 4750, temporary.home()},
                                             store, pairings, "Desk", "0a1b2c3d", presence);
    // start() comes before the thread, so the port is bound and the banner stored before any
    // handler runs.
    banner = endpoint->start();
    thread = std::thread([this] { io.run(); });
  }
  void TearDown() override {
    // io.run() returns only when no work is left, so cut() has to end what is still outstanding or
    // join() would block. Posting it keeps it from running at the same time as the endpoint's
    // handlers.
    boost::asio::post(io, [this] { endpoint->cut(); });
    thread.join();
  }

  // The phone's clock agrees with the hub's.
  std::int64_t nowSeconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock.date().time_since_epoch()).count();
  }

  // Runs work on the loop thread and waits for it.
  template <typename Work>
  auto run(Work work) {
    // The posted handler may hold a reference to the local task because get() does not return
    // until the task has run. Called from the loop thread this would wait for itself forever. An
    // exception from work comes out of get() in the test.
    std::packaged_task<decltype(work())()> task(std::move(work));
    auto result = task.get_future();
    boost::asio::post(io, [&task] { task(); });
    return result.get();
  }

  static std::string post(std::string_view target, std::string_view headers, std::string_view body) {
    // Each extra header has to bring its own line end, since Content-Length follows directly; an
    // empty string adds none. The length counts bytes, so a sealed body may contain zero bytes.
    return "POST " + std::string(target) + " HTTP/1.1\r\nHost: desk\r\n" + std::string(headers) +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
  }
  // Until something on the loop waits on the clock; false when nothing does in time.
  bool somethingWaits() {
    // The count is read on the loop thread, where the waits are registered, and asked for again
    // until it is above zero or patience runs out.
    return testing::eventually([&] { return run([&] { return clock.waiting(); }) > 0; }, HTTP::testing::patience);
  }
  static std::string sealed(const Pairing& from, const RemoteRequest& request) {
    // The box is sealed with the key alone; which key it was travels outside it, in the header
    // made by keyField.
    const Sealed::Bytes box = Sealed::sealRequest(request, from.key);
    return std::string(box.begin(), box.end());
  }
  static std::string keyField(std::string_view keyID) { return "x-velmo-key: " + std::string(keyID) + "\r\n"; }

  ParsedResponse exchange(const std::string& raw) {
    // Every exchange opens a new connection, so no test depends on what an earlier request left on
    // one.
    Client client(endpoint->port());
    EXPECT_TRUE(client.connected());
    client.send(raw);
    return client.readResponse();
  }
  // The phone's request, and the response envelope inside the sealed answer.
  json call(const RemoteRequest& request) {
    const ParsedResponse response = exchange(post("/p/v1", keyField(phone.id), sealed(phone, request)));
    EXPECT_EQ(response.status, 200) << request.op;
    EXPECT_EQ(response.headers.value("Content-Type"), "application/octet-stream");
    // A refusal has no sealed body to open. The failed expectation above is already recorded, and
    // the null value lets the test go on to its own checks.
    if (response.status != 200) return json();
    const Sealed::Bytes box(response.body.begin(), response.body.end());
    // Opening takes the rid of the request as well as the key, so each answer is opened with the
    // request it belongs to.
    const Sealed::Bytes plain = Sealed::openResponse(box, phone.key, request.rid);
    return VelmoJSON::parse(std::string(plain.begin(), plain.end()));
  }
  static void expectRefusal(const ParsedResponse& response, const std::string& what) {
    EXPECT_EQ(response.status, 404) << what;
    EXPECT_EQ(response.body, "") << what;
    // Any header besides Connection and a zero Content-Length fails the check, because it could
    // tell one kind of refusal from another.
    for (const auto& [name, value] : response.headers.fields()) {
      if (HTTP::equalsIgnoringCase(name, "Connection")) continue;
      EXPECT_TRUE(HTTP::equalsIgnoringCase(name, "Content-Length") && value == "0") << what << ": " << name;
    }
  }
};

TEST_F(LANEndpointTest, APhoneSaysHelloListsAnswersAndPolls) {
  EXPECT_EQ(banner, "velmod LAN listener on 127.0.0.1:" + std::to_string(endpoint->port()) + " (sealed requests only)\n");

  const json hello = call(RemoteRequest(RemoteOp::hello, nowSeconds(), "r-hello"));
  EXPECT_EQ(RemoteHello::fromJSON(hello["result"]),
            (RemoteHello{"Desk", "0.1.0", "0a1b2c3d", RelaySettings(RelaySettings::When::away, 300)}));
  // An admitted request also marks the phone as present, under its pairing ID.
  EXPECT_EQ(presence.all().count(phone.id), 1u);

  // The cursor is taken before the request is created, so the later poll returns its creation as
  // well as its answer.
  const std::int64_t cursor = run([&] { return store.eventCursor(); });
  // The store belongs to the loop, so the request is created there. The clock stands still, so the
  // 120 s given here cannot pass before the phone answers.
  const VelmoRequest pending = run([&] {
    return store.create("claude",
                        HookPayload{.session = "s1",
                                    .cwd = "/work",
                                    .title = "Bash",
                                    .detail = "rm -rf build",
                                    .kind = VelmoRequest::Kind::permission},
                        120s);
  });
  const json listed = call(RemoteRequest(RemoteOp::list, nowSeconds(), "r-list"));
  const std::vector<VelmoRequest> requests = RemoteList::fromJSON(listed["result"]).requests;
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].id, pending.id);
  EXPECT_EQ(requests[0].detail, "rm -rf build");

  // The answer goes in by the request's ID and comes back as the updated request, which the poll
  // below must then show unchanged.
  RemoteArgs answer;
  answer.id = pending.id;
  answer.answer = VelmoAnswer{VelmoAnswer::Decision::deny, std::nullopt, std::nullopt, "not now"};
  const json answered = call(RemoteRequest(RemoteOp::answer, nowSeconds(), "r-answer", answer));
  const VelmoRequest after = RemoteAnswered::fromJSON(answered["result"]).request;
  EXPECT_EQ(after.state, VelmoRequest::State::answered);
  EXPECT_EQ(after.answer->note, "not now");

  RemoteArgs poll;
  poll.cursor = cursor;
  const RemotePoll page = RemotePoll::fromJSON(call(RemoteRequest(RemoteOp::poll, nowSeconds(), "r-poll", poll))["result"]);
  ASSERT_EQ(page.events.size(), 2u);
  EXPECT_EQ(page.events[0].type, "request.created");
  EXPECT_EQ(page.events[1].type, "request.resolved");
  EXPECT_EQ(page.events[1].request, after);

  // A waiting poll is answered by the next event.
  poll.cursor = page.cursor;
  // The cursor now lies behind both events, so this poll finds nothing and has to wait. Its time
  // cannot run out on a clock that stands still.
  poll.wait = 25;
  // The call blocks until the answer arrives, so it needs a thread of its own while the test
  // creates the event.
  auto waiting = std::async(std::launch::async, [&] { return call(RemoteRequest(RemoteOp::poll, nowSeconds(), "r-wait", poll)); });
  // Without this the notice could be stored before the poll arrives, and the poll would return at
  // once without ever having waited.
  ASSERT_TRUE(somethingWaits());
  const VelmoRequest notice =
      run([&] { return store.notify("codex", HookPayload{.session = "s2", .title = "Done", .detail = "All green"}); });
  const RemotePoll woken = RemotePoll::fromJSON(waiting.get()["result"]);
  ASSERT_EQ(woken.events.size(), 1u);
  EXPECT_EQ(woken.events[0].request.id, notice.id);
}

TEST_F(LANEndpointTest, EverythingNotAdmittedIsTheSameEmpty404) {
  const std::string replayed = sealed(phone, RemoteRequest(RemoteOp::hello, nowSeconds(), "r-once"));
  // The first use is admitted. Sending the very same bytes again is the replayed case below.
  EXPECT_EQ(exchange(post("/p/v1", keyField(phone.id), replayed)).status, 200);
  // These bytes are used in several refused cases and once more at the end, where they get a 200:
  // a refusal for the header or the path does not use the request up.
  const std::string good = sealed(phone, RemoteRequest(RemoteOp::hello, nowSeconds(), "r-fresh"));
  const std::string late = sealed(phone, RemoteRequest(RemoteOp::hello, nowSeconds() - 91, "r-late"));
  // The stranger's key and ID are well formed and its box is properly sealed; what it lacks is an
  // entry in the pairings.
  const std::vector<std::uint8_t> strangerKey = PairingLink::generateKey();
  const std::string strangerID = PairingLink::keyID(strangerKey);
  const Pairing stranger{strangerID, "x", strangerKey, {}};

  const std::pair<std::string, std::string> cases[] = {
      {"replayed", post("/p/v1", keyField(phone.id), replayed)},
      {"91 s old", post("/p/v1", keyField(phone.id), late)},
      {"unknown key id", post("/p/v1", keyField(strangerID), sealed(stranger, RemoteRequest(RemoteOp::hello, nowSeconds(), "r-s")))},
      {"no key header", post("/p/v1", "", good)},
      {"two key headers", post("/p/v1", keyField(phone.id) + keyField(phone.id), good)},
      {"GET", "GET /p/v1 HTTP/1.1\r\nHost: desk\r\n" + keyField(phone.id) + "\r\n"},
      {"trailing slash", post("/p/v1/", keyField(phone.id), good)},
      {"other version", post("/p/v2", keyField(phone.id), good)},
      {"loopback route", "GET /v1/requests HTTP/1.1\r\nHost: desk\r\nAuthorization: Bearer " + std::string(64, 'a') + "\r\n\r\n"},
      {"not sealed", post("/p/v1", keyField(phone.id), "{\"op\":\"hello\"}")},
  };
  for (const auto& [what, raw] : cases) expectRefusal(exchange(raw), what);

  // A wrong op is admitted and answered in band.
  EXPECT_EQ(call(RemoteRequest("Hello", nowSeconds(), "r-case")), json({{"error", "unknown_op"}, {"ok", false}}));
  // The header name is not case-sensitive, and a query does not change the path.
  EXPECT_EQ(exchange(post("/p/v1?x=1", "X-Velmo-Key: " + phone.id + "\r\n", good)).status, 200);
}

TEST_F(LANEndpointTest, RefusesFromTheHeadWithoutReadingTheBody) {
  // The unknown ID is refused for its key and the paired phone for its declared length, one byte
  // over the limit. Both have to look the same.
  for (const std::string& keyID : {PairingLink::keyID(PairingLink::generateKey()), phone.id}) {
    Client client(endpoint->port());
    // Only the head is sent: the answer must come without the body. For the paired phone the
    // declared length is over the limit.
    const std::size_t length = keyID == phone.id ? RemoteGate::maxImageBodyBytes + 1 : 9'000'000;
    client.send("POST /p/v1 HTTP/1.1\r\nHost: desk\r\n" + keyField(keyID) + "Content-Length: " +
                std::to_string(length) + "\r\n\r\n");
    expectRefusal(client.readResponse(), keyID);
  }
}

TEST_F(LANEndpointTest, APhoneGetsInWhileConnectionsThatSendNothingHoldEveryPlace) {
  std::vector<std::unique_ptr<Client>> silent;
  // Connections that send nothing take all maxConnections places. The vector keeps the clients
  // alive, since destroying one would give its place back.
  for (std::size_t i = 0; i < LANEndpoint::maxConnections; ++i) {
    silent.push_back(std::make_unique<Client>(endpoint->port()));
    ASSERT_TRUE(silent.back()->connected());
  }
  // This is one connection more than there are places, so it can be served only if another one is
  // dropped.
  Client client(endpoint->port());
  client.send(post("/p/v1", keyField(phone.id), sealed(phone, RemoteRequest(RemoteOp::hello, nowSeconds(), "r-cap"))));
  EXPECT_EQ(client.readResponse().status, 200);
  // The one that had waited longest made room.
  EXPECT_TRUE(silent.front()->endsWithoutMore());
}

TEST(LANEndpointStart, SettingsComeFromTheEnvironmentAndThePortsMustDiffer) {
  // Without VELMO_LAN_PORT the LAN port is the local port plus one, here 4750 + 1 = 4751, and the
  // endpoint binds to all interfaces.
  const LANSettings defaults = LANSettings::fromEnvironment({{"VELMO_HOME", "/h"}}, 4750);
  EXPECT_EQ(defaults.bindAddress, "0.0.0.0");
  EXPECT_EQ(defaults.port, 4751);
  EXPECT_EQ(defaults.home, "/h");
  const LANSettings set = LANSettings::fromEnvironment({{"VELMO_LAN_PORT", "8080"}, {"VELMO_LAN_BIND", "192.168.1.2"}}, 4750);
  EXPECT_EQ(set.port, 8080);
  EXPECT_EQ(set.bindAddress, "192.168.1.2");
  EXPECT_EQ(LANEndpoint::banner("0.0.0.0", 4751), "velmod LAN listener on 0.0.0.0:4751 (sealed requests only)\n");

  testing::TemporaryHome temporary;
  boost::asio::io_context io;
  RequestStore store(io.get_executor(), Clock::system(), 500, 500);
  PhonePresence presence;
  // Nothing runs this loop: both failures below have to show in the constructor or in start()
  // itself.
  auto make = [&](int port, int loopback) {
    return LANEndpoint(io, Clock::system(), LANSettings{"127.0.0.1", port, loopback, temporary.home()}, store,
                       PairingStore(temporary.home()), "Desk", std::nullopt, presence);
  };
  // Equal ports are refused by the constructor, before start(). The try block is there because the
  // message is checked along with the type.
  try {
    make(4751, 4751);
    ADD_FAILURE() << "the port clash was not noticed";
  } catch (const LANEndpoint::StartError& error) {
    EXPECT_STREQ(error.what(), "the LAN port must differ from the local port 4751");
  }

  // The first endpoint gets a free port from the system and keeps it. The second asks for that
  // same number, which the constructor accepts and start() cannot bind, so the system's error
  // comes out and not a StartError.
  LANEndpoint first = make(0, 4750);
  first.start();
  LANEndpoint second = make(first.port(), 4750);
  EXPECT_THROW(second.start(), boost::system::system_error);
}

}  // namespace
}  // namespace velmo
