// HTTPS and HTTP/2 against nghttpd on loopback, with a self-signed certificate for localhost.

#include "Platform/URLSession/URLError.h"
#include "Platform/URLSession/URLSession.h"
#include "tests/Support/AsyncTestSupport.h"
#include "tests/Support/Eventually.h"
#include "tests/Support/Nghttpd.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace velmo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string deviceToken = "00112233445566778899aabbccddeeff";

// Holds the server in an optional because it can start only once SetUp has found nghttpd; push()
// reads its port and so needs SetUp to have got that far. A skip in SetUp keeps the test body from
// running.
struct URLSessionTLSTest : ::testing::Test {
  void SetUp() override {
    if (!testing::Nghttpd::installed()) GTEST_SKIP() << "nghttpd is missing: scripts/install-deps.sh installs it";
    server.emplace(std::vector<std::string>{"3/device/" + deviceToken});
  }
  URLRequest push() const {
    return URLRequest{"POST",
                      "https://localhost:" + std::to_string(server->port()) + "/3/device/" + deviceToken,
                      {{"apns-topic", "io.example.app"}, {"content-type", "application/json"}},
                      {'{', '}'},
                      20s};
  }

  testing::Loop loop;
  std::optional<testing::Nghttpd> server;
};

// Each request is finished before the next starts, so the second finds an open, idle connection to
// reuse.
TEST_F(URLSessionTLSTest, RequestsShareOneHTTP2ConnectionWithTheConfiguredTrustAnchors) {
  URLSession session(loop.executor(), Clock::system(), {testing::Nghttpd::certificate()});
  for (int i = 0; i < 2; ++i) {
    auto call = loop.start(session.data(push()));
    ASSERT_TRUE(testing::runUntil(loop.io, [&] { return call.done(); }));
    EXPECT_EQ(call.value().status, 200);
  }
  const std::string frames = server->frames();
  EXPECT_EQ(server->connectionsWithRequests().size(), 1u) << "requests on more than one connection";
  // A client's HTTP/2 streams have odd numbers, so the first request is stream 1 and the second,
  // on the same connection, stream 3. The content length of 2 is the body "{}".
  for (const char* stream : {"recv (stream_id=1) apns-topic: io.example.app", "recv (stream_id=3) apns-topic: io.example.app",
                             "recv (stream_id=3) content-length: 2", "recv (stream_id=3) content-type: application/json"}) {
    EXPECT_THAT(frames, HasSubstr(stream));
  }
  // Fields that libcurl adds by itself unless told not to.
  for (const char* added : {"accept:", "user-agent:", "expect:"}) EXPECT_THAT(frames, Not(HasSubstr(added)));
}

TEST_F(URLSessionTLSTest, WithoutTheTrustAnchorsTheCertificateIsRefused) {
  // Built without the configuration the test above passes, so nothing vouches for the self-signed
  // certificate.
  URLSession session(loop.executor());
  auto call = loop.start(session.data(push()));
  ASSERT_TRUE(testing::runUntil(loop.io, [&] { return call.done(); }));
  try {
    call.value();
    ADD_FAILURE() << "a self-signed certificate was trusted";
  } catch (const URLError& error) {
    EXPECT_EQ(error.code(), 60);  // CURLE_PEER_FAILED_VERIFICATION
  }
}

}  // namespace
}  // namespace velmo
