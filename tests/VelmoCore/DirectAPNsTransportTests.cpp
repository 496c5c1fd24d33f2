/*
 * Checks how a Live Activity push becomes an APNs request and how the answer becomes a push
 * result. The first tests call the static steps directly: classifying a status and body, reading
 * the reason, building the request. The fixture then runs whole sends against a scripted exchange,
 * a log and a clock that the test moves by hand. A send signs or reuses a provider token, posts,
 * logs one line per exchange and may retry once with a renewed token, so the order of script
 * entries and clock changes decides what a test sees.
 */
#include "VelmoCore/LiveActivity/DirectAPNsTransport.h"

#include "tests/Support/APNsTestSupport.h"
#include "tests/Support/AsyncTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <regex>
#include <set>
#include <variant>

namespace velmo {
namespace {

using namespace std::chrono_literals;
using Result = LiveActivityPushResult;
using Kind = LiveActivityPushKind;
using Environment = APNsConfig::Environment;
using Answer = DirectAPNsTransport::Answer;

// 32 lower-case hex digits, a form that request() accepts. The upper-case spelling of the same
// digits is refused below.
const std::string device = "00112233445566778899aabbccddeeff";
// Start of the fake clock. Tokens signed at this moment must carry "iat":1700000000.
const Date t0 = Date(1'700'000'000s);

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }
Answer answer(int status, std::string_view body = "") { return Answer{bytes(body), status}; }
std::string header(const URLRequest& request, std::string_view name) {
  for (const auto& [n, v] : request.headers) {
    if (n == name) return v;
  }
  // A visible placeholder makes a missing header fail a comparison with a readable message.
  return "<none>";
}
// The last argument is the app's topic. The request must extend it to
// "io.velmodassik.ios.push-type.liveactivity".
APNsConfig config(Environment environment = Environment::production) {
  return APNsConfig("k.p8", "ABCDEFGHIJ", "0123456789", environment, "io.velmodassik.ios");
}

// Status 200 wins over any reason in the body. At 400 the reason decides: the two device token
// reasons mean the token is gone, while others, matched by exact case, are plain failures. 403 and
// 410 fall back to a fixed reason when the body gives none, and 429 is an authentication failure
// just for TooManyProviderTokenUpdates. A missing or malformed reason is reported as "-".
TEST(DirectAPNsTransport, ClassifiesAPNsAnswers) {
  // One letter over the limit of 64, so the 503 row must report "-" instead of this text.
  const std::string longReason(65, 'a');
  const struct {
    int status;
    std::string body;
    Result result;
  } cases[] = {
      {200, "", Result::sent()},
      {200, R"({"reason":"BadDeviceToken"})", Result::sent()},
      {400, R"({"reason":"BadDeviceToken"})", Result::tokenGone("BadDeviceToken")},
      {400, R"({"reason":"DeviceTokenNotForTopic","timestamp":1})", Result::tokenGone("DeviceTokenNotForTopic")},
      {400, R"({"reason":"BadPriority"})", Result::failed(400, "BadPriority")},
      {400, R"({"reason":"baddevicetoken"})", Result::failed(400, "baddevicetoken")},
      {400, "", Result::failed(400, "-")},
      {403, "", Result::authFailed("Forbidden")},
      {403, R"({"reason":"ExpiredProviderToken"})", Result::authFailed("ExpiredProviderToken")},
      {410, "", Result::tokenGone("Unregistered")},
      {410, R"({"reason":"ExpiredToken"})", Result::tokenGone("ExpiredToken")},
      {429, R"({"reason":"TooManyProviderTokenUpdates"})", Result::authFailed("TooManyProviderTokenUpdates")},
      {429, R"({"reason":"TooManyRequests"})", Result::throttled()},
      {429, "", Result::throttled()},
      {500, R"({"reason":"Internal Server Error"})", Result::failed(500, "-")},
      {503, R"({"reason":")" + longReason + R"("})", Result::failed(503, "-")},
      {404, "", Result::failed(404, "-")},
  };
  for (const auto& c : cases) EXPECT_EQ(DirectAPNsTransport::result(c.status, bytes(c.body)), c.result) << c.status << c.body;
}

// The limits are tried from both sides: 64 letters pass, while 65 and none at all fail. Accented
// letters do not count as letters here, and a body that is not an object with a string reason
// gives nullopt instead of an error.
TEST(DirectAPNsTransport, AReasonIsOneToSixtyFourLettersAndDigits) {
  const struct {
    std::string body;
    std::optional<std::string> reason;
  } cases[] = {
      {R"({"reason":"Shutdown"})", "Shutdown"},
      {R"({"reason":")" + std::string(64, 'Z') + R"("})", std::string(64, 'Z')},
      {R"({"reason":")" + std::string(65, 'Z') + R"("})", std::nullopt},
      {R"({"reason":""})", std::nullopt},
      {R"({"reason":"Bad-Token"})", std::nullopt},
      {R"({"reason":"\u00c9t\u00e9"})", std::nullopt},
      {R"({"reason":42})", std::nullopt},
      {R"(["reason"])", std::nullopt},
      {"reason", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(DirectAPNsTransport::reason(bytes(c.body)), c.reason) << c.body;
}

TEST(DirectAPNsTransport, TheRequestOfAPush) {
  const LiveActivityPush push(Kind::update(true), device, bytes("{}"));
  const auto endpoint = APNsEndpoint::apple(Environment::sandbox);
  // The provider token and the apns-id are passed in, so the whole request can be compared with
  // fixed values.
  const auto request = DirectAPNsTransport::request(push, config(Environment::sandbox), "T.O.K", "f00d", endpoint);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->method, "POST");
  EXPECT_EQ(request->url, "https://api.sandbox.push.apple.com:443/3/device/" + device);
  EXPECT_EQ(request->headers, (std::vector<std::pair<std::string, std::string>>{
                                  {"authorization", "bearer T.O.K"},
                                  {"apns-push-type", "liveactivity"},
                                  {"apns-topic", "io.velmodassik.ios.push-type.liveactivity"},
                                  {"apns-priority", "10"},
                                  {"apns-id", "f00d"},
                                  {"content-type", "application/json"},
                              }));
  EXPECT_EQ(request->body, bytes("{}"));
  EXPECT_EQ(request->timeout, 20s);
  // The device token becomes part of the URL path, so its form is checked first. Refused here are
  // upper-case digits, an odd count of 19, a count of 14 that is even but too short, and a token
  // with path characters.
  for (const auto& token : {std::string("00112233445566778899AABBCCDDEEFF"), std::string("0011223344556677889"),
                            std::string("00112233445566"), std::string("0011223344556677/..")}) {
    EXPECT_FALSE(DirectAPNsTransport::request(LiveActivityPush(Kind::end(), token, {}), config(), "t", "i", endpoint))
        << token;
  }
}

// A scripted APNs: each exchange takes the next answer (or failure) and may move the clock.
class DirectAPNsTransportSendTest : public ::testing::Test {
 protected:
  using Step = std::variant<Answer, DirectAPNsTransport::HTTPError>;
  using Duration = std::chrono::system_clock::duration;

  testing::Loop loop;
  // Read by the transport through a lambda, so assigning to it takes effect at the transport's
  // next look at the clock.
  Date now = t0;
  std::deque<Step> script;
  std::vector<URLRequest> requests;
  std::vector<std::string> log;
  Duration stepDuring{};  // how far the clock moves while an exchange is in flight

  // Each with an empty token cache.
  std::unique_ptr<DirectAPNsTransport> make() {
    // The lambdas capture this and work on the fixture's own members, so a transport made later
    // still uses the same script, log and clock.
    return std::make_unique<DirectAPNsTransport>(
        config(), testing::testSigningKey(),
        [this](URLRequest request) -> boost::asio::awaitable<Answer> {
          requests.push_back(std::move(request));
          // Moves the clock before the answer is handed back, so the transport sees the later time
          // when it judges that answer.
          now += stepDuring;
          // One exchange more than the script allows ends in an error instead of an invented
          // answer.
          if (script.empty()) throw std::logic_error("no answer scripted");
          Step step = script.front();
          script.pop_front();
          // A scripted HTTPError is thrown, which stands for an exchange that got no answer.
          if (auto* failure = std::get_if<DirectAPNsTransport::HTTPError>(&step)) throw *failure;
          co_return std::get<Answer>(step);
        },
        [this](std::string_view line) { log.emplace_back(line); }, [this] { return now; });
  }
  // Declared last, so that the members its lambdas use are built before it and destroyed after it.
  std::unique_ptr<DirectAPNsTransport> transport = make();

  Result send(Kind kind, std::string token = device) {
    std::optional<Result> result;
    // The coroutine's lambda is a temporary and captures by reference, so the send has to finish
    // before start() returns. The check on result below reports one that did not.
    loop.start([&]() -> boost::asio::awaitable<void> {
      result = co_await transport->send(std::move(token), bytes(R"({"aps":{}})"), kind);
    }());
    if (!result) throw std::logic_error("the send did not finish");
    return *result;
  }
  // The issue time of the bearer a request carried, checked against the test key.
  std::int64_t issuedAt(const URLRequest& request) {
    const std::string bearer = header(request, "authorization");
    EXPECT_TRUE(bearer.starts_with("bearer "));
    // Seven characters are the length of "bearer ", which leaves the bare token.
    const auto parts = testing::splitProviderToken(bearer.substr(7));
    if (!parts) {
      ADD_FAILURE() << bearer;
      // No expected issue time is negative, so the caller's comparison fails as well.
      return -1;
    }
    EXPECT_TRUE(testing::verifiesWithTestKey(parts->signingInput, parts->signature));
    std::smatch match;
    EXPECT_TRUE(std::regex_search(parts->claims, match, std::regex(R"("iat":(\d+))")));
    return std::stoll(match[1]);
  }
};

// The three sends cover both priorities: 10 for a start, 5 for an end and for an update made with
// false. A refused push does not stop later ones, and the log's token value stays the same for one
// device.
TEST_F(DirectAPNsTransportSendTest, OneRequestAndOneLogLinePerPush) {
  script = {answer(200, "{}"), answer(400, R"({"reason":"BadDeviceToken"})"), answer(200)};
  EXPECT_EQ(send(Kind::update(false)), Result::sent());
  EXPECT_EQ(send(Kind::start()), Result::tokenGone("BadDeviceToken"));
  EXPECT_EQ(send(Kind::end()), Result::sent());
  EXPECT_EQ(log, (std::vector<std::string>{"live push update p=5 token=5947d7c3 status=200",
                                           "live push start p=10 token=5947d7c3 status=400 reason=BadDeviceToken",
                                           "live push end p=5 token=5947d7c3 status=200"}));
  ASSERT_EQ(requests.size(), 3u);
  // The form of a version 4 UUID in lower case: a 4 opens the third group, and 8, 9, a or b the
  // fourth.
  const std::regex lowerUUID("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> ids;
  for (const auto& request : requests) {
    EXPECT_EQ(request.url, "https://api.push.apple.com:443/3/device/" + device);
    EXPECT_EQ(request.headers.size(), 6u);
    EXPECT_TRUE(std::regex_match(header(request, "apns-id"), lowerUUID)) << header(request, "apns-id");
    ids.insert(header(request, "apns-id"));
    // The clock stands still, so the bearers must all date from t0.
    EXPECT_EQ(issuedAt(request), 1'700'000'000);
  }
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_EQ(header(requests[1], "apns-priority"), "10");
  // The full device token must not appear in the log, which shows just a short value for it.
  for (const auto& line : log) EXPECT_EQ(line.find(device), std::string::npos);
}

// The result is the one APNs would give for a bad token, but the script is empty and no exchange
// may take place. The log line names neither priority nor token.
TEST_F(DirectAPNsTransportSendTest, AMalformedDeviceTokenIsGoneWithoutARequest) {
  for (const std::string token : {"00112233445566778899AABBCCDDEEFF", "001", "001122334455667"}) {
    EXPECT_EQ(send(Kind::update(true), token), Result::tokenGone("BadDeviceToken"));
  }
  EXPECT_TRUE(requests.empty());
  EXPECT_EQ(log, std::vector<std::string>(3, "live push update: malformed token"));
}

TEST_F(DirectAPNsTransportSendTest, NoAnswerIsUnreachableAndKeepsTheToken) {
  script = {DirectAPNsTransport::HTTPError("curl", 7), answer(200)};
  EXPECT_EQ(send(Kind::update(false)), Result::unreachable("curl 7"));
  EXPECT_EQ(log.back(), "live push update p=5 token=5947d7c3 unreachable curl 7");
  now = t0 + 100s;
  EXPECT_EQ(send(Kind::update(false)), Result::sent());
  ASSERT_EQ(requests.size(), 2u);
  // 100 s have passed, so a newly signed token would have another issue time. Equal headers show
  // that the cached one survived the failed exchange.
  EXPECT_EQ(header(requests[0], "authorization"), header(requests[1], "authorization"));
}

// A renewal must wait until the refused token is old enough: 600 s is too young, 1500 s will do.
// In the last row the token is 1100 s old at the start and 1100 + 150 = 1250 s old when the answer
// arrives, so it is renewed. A second refusal is final.
TEST_F(DirectAPNsTransportSendTest, AnExpiredTokenOldEnoughIsRenewedOnce) {
  const Answer expired = answer(403, R"({"reason":"ExpiredProviderToken"})");
  const struct {
    Duration age;               // of the cached token when APNs calls it expired
    Duration during;            // the clock's move while each exchange is in flight
    std::vector<Answer> answers;
    Result result;
  } cases[] = {
      {1500s, 0s, {expired, answer(200)}, Result::sent()},
      {600s, 0s, {expired}, Result::authFailed("ExpiredProviderToken")},
      {1500s, 0s, {expired, expired}, Result::authFailed("ExpiredProviderToken")},
      // The clock is read again for the decision.
      {1100s, 150s, {expired, answer(200)}, Result::sent()},
  };
  for (const auto& c : cases) {
    // A new transport drops the token cached by the previous row, so the next send signs one at
    // t0.
    transport = make();
    requests.clear();
    log.clear();
    now = t0;
    stepDuring = {};
    script = {answer(200)};
    // Fills the cache with a token issued at t0. The clock does not move during this exchange, so
    // c.age is the token's exact age at the next send.
    send(Kind::update(false));
    now = t0 + c.age;
    stepDuring = c.during;
    script.assign(c.answers.begin(), c.answers.end());
    EXPECT_EQ(send(Kind::update(false)), c.result);
    // Leftover answers would mean too few attempts; too many would have thrown in the exchange.
    EXPECT_TRUE(script.empty()) << "attempts";
    // One request filled the cache, and the others used up the row's answers.
    ASSERT_EQ(requests.size(), 1 + c.answers.size());
    EXPECT_EQ(log.size(), requests.size());
    EXPECT_EQ(log[1], "live push update p=5 token=5947d7c3 status=403 reason=ExpiredProviderToken");
    if (c.answers.size() == 2) {
      EXPECT_EQ(issuedAt(requests[1]), 1'700'000'000);
      // The claim holds whole seconds. In the last row the new token dates from t0 + 1250 s, the
      // time of the refusal, not from the start of the send.
      const auto renewedAt = std::chrono::floor<std::chrono::seconds>((t0 + c.age + c.during).time_since_epoch());
      EXPECT_EQ(issuedAt(requests[2]), renewedAt.count());
      // A retry is a request of its own and needs a fresh apns-id.
      EXPECT_NE(header(requests[1], "apns-id"), header(requests[2], "apns-id"));
    }
  }
}

}  // namespace
}  // namespace velmo
