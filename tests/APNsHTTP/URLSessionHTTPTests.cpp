// The direct APNs transport over the URL session against nghttpd standing in for APNs: HTTP/2
// over TLS on loopback with the test certificate.

#include "VelmoCore/LiveActivity/APNsHTTP/URLSessionHTTP.h"

#include "tests/Support/APNsTestSupport.h"
#include "tests/Support/AsyncTestSupport.h"
#include "tests/Support/Eventually.h"
#include "tests/Support/Nghttpd.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

namespace velmo {
namespace {

using ::testing::HasSubstr;
using Result = LiveActivityPushResult;

// The log lines expected below show 5947d7c3 for this token, which is no piece of the token
// itself.
const std::string device = "00112233445566778899aabbccddeeff";

std::vector<std::uint8_t> emptyObject() { return {'{', '}'}; }

class URLSessionHTTPTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test's body from running, so no test goes on to start a
    // server that is not there.
    if (!testing::Nghttpd::installed()) GTEST_SKIP() << "nghttpd is missing: scripts/install-deps.sh installs it";
  }

  // A transport to localhost at the port, trusting the test certificate.
  std::unique_ptr<DirectAPNsTransport> transport(std::uint16_t port) {
    // The config says production, but the endpoint given to the transport below sends the requests
    // to localhost.
    APNsConfig config("k.p8", "ABCDEFGHIJ", "0123456789", APNsConfig::Environment::production,
                      std::string(APNsConfig::defaultBundleID));
    // The transport gets the loop's executor and a callback that writes to log, so it must not
    // outlive the fixture. The tests keep it in a local, which is gone before the fixture's
    // members are.
    return std::make_unique<DirectAPNsTransport>(
        config, testing::testSigningKey(),
        APNs::urlSessionHTTP(loop.executor(), Clock::system(), testing::Nghttpd::certificate()),
        [this](std::string_view line) { log.emplace_back(line); }, DirectAPNsTransport::Now{},
        APNsEndpoint{"localhost", port, {}});
  }
  Result update(DirectAPNsTransport& through, const std::string& token) {
    std::optional<Result> result;
    loop.start(sendInto(through, token, result));
    // A false from runUntil ends the test by the throw, so the dereference below meets only a
    // filled optional.
    if (!testing::runUntil(loop.io, [&] { return result.has_value(); })) throw std::logic_error("no answer");
    return *result;
  }

  // A coroutine of its own, not a lambda: its frame must hold what it uses while I/O goes on.
  static boost::asio::awaitable<void> sendInto(DirectAPNsTransport& through, std::string token,
                                               std::optional<Result>& result) {
    // The frame owns the token, which came by value; through and result are references, so update
    // keeps both alive while it runs the loop.
    result = co_await through.send(std::move(token), emptyObject(), LiveActivityPushKind::update(false));
  }

  testing::Loop loop;
  std::vector<std::string> log;
};

TEST_F(URLSessionHTTPTest, UpdatesShareOneConnectionWithTheSixHeaders) {
  testing::Nghttpd apns({"3/device/" + device});
  const auto through = transport(apns.port());
  EXPECT_EQ(update(*through, device), Result::sent());
  EXPECT_EQ(update(*through, device), Result::sent());
  EXPECT_EQ(log, std::vector<std::string>(2, "live push update p=5 token=5947d7c3 status=200"));

  const std::string frames = apns.frames();
  EXPECT_EQ(apns.connectionsWithRequests().size(), 1u) << frames;
  // HTTP/2 gives a client's streams odd numbers, so the second request on the same connection is
  // stream 3. On a connection of its own it would be stream 1 again.
  for (const std::string stream : {"1", "3"}) {
    const std::string at = "recv (stream_id=" + stream + ") ";
    EXPECT_THAT(frames, HasSubstr(at + ":path: /3/device/" + device));
    EXPECT_THAT(frames, HasSubstr(at + "apns-push-type: liveactivity"));
    EXPECT_THAT(frames, HasSubstr(at + "apns-topic: io.velmodassik.ios.push-type.liveactivity"));
    EXPECT_THAT(frames, HasSubstr(at + "apns-priority: 5"));
    EXPECT_THAT(frames, HasSubstr(at + "content-type: application/json"));
    // libcurl marks the bearer as never to be indexed.
    EXPECT_THAT(frames, HasSubstr("recv (stream_id=" + stream + ", sensitive) authorization: bearer ey"));
    std::smatch id;
    // The id is caught loosely, as anything up to a space, and its lowercase 8-4-4-4-12 form is
    // checked afterwards, so that a failure can print the id that was sent.
    const std::string pattern = R"(recv \(stream_id=)" + stream + R"(\) apns-id: (\S+))";
    ASSERT_TRUE(std::regex_search(frames, id, std::regex(pattern)));
    EXPECT_TRUE(std::regex_match(id[1].str(), std::regex("[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}"))) << id[1];
  }
  // Nothing but the six and what HTTP/2 itself needs.
  const std::regex field(R"(recv \(stream_id=1(?:, sensitive)?\) ([a-z0-9-]+):)");
  std::set<std::string> names;
  // Names that begin with a colon, such as :path, do not match field, as its name part has no
  // colon. That leaves the six headers and content-length, and an extra one such as user-agent
  // would fail the comparison.
  for (auto it = std::sregex_iterator(frames.begin(), frames.end(), field); it != std::sregex_iterator(); ++it) {
    names.insert((*it)[1]);
  }
  EXPECT_EQ(names, (std::set<std::string>{"authorization", "apns-push-type", "apns-topic", "apns-priority", "apns-id",
                                          "content-type", "content-length"}));
}

TEST_F(URLSessionHTTPTest, AnUnknownTokenFailsAndNoServerIsUnreachable) {
  // The port outlives the server: when the inner scope ends nothing listens there any more, and
  // the connection is refused, which is curl's error 7.
  std::uint16_t gone = 0;
  {
    testing::Nghttpd apns({"3/device/" + device});
    gone = apns.port();
    const auto through = transport(apns.port());
    // The server knows only the path of device, so another token gets a 404.
    EXPECT_EQ(update(*through, "ffeeddccbbaa99887766554433221100"), Result::failed(404, "-"));
  }
  const auto through = transport(gone);
  EXPECT_EQ(update(*through, device), Result::unreachable("curl 7"));
  EXPECT_EQ(log.back(), "live push update p=5 token=5947d7c3 unreachable curl 7");
}

}  // namespace
}  // namespace velmo
