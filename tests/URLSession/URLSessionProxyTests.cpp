// The user's proxy, for sessions configured with it: https requests to other computers go
// through it, this computer and the names of no_proxy are reached directly, and so is every
// plain http request. Names under loopback.velmo.test stand for other computers and are found
// on 127.0.0.1 (see SlowLookupTests.cpp).

#include "Platform/URLSession/BlockingURLSession.h"
#include "Platform/URLSession/URLError.h"
#include "Platform/URLSession/URLSession.h"
#include "tests/Support/AsyncTestSupport.h"
#include "tests/Support/Eventually.h"
#include "tests/Support/LoopbackServer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

namespace velmo {
namespace {

using testing::LoopbackServer;
using testing::runUntil;

TEST(URLProxy, ComesFromTheUsersEnvironment) {
  using Environment = std::map<std::string, std::string, std::less<>>;
  const struct {
    Environment environment;
    std::optional<URLProxy> proxy;
  } cases[] = {
      {{}, std::nullopt},
      {{{"http_proxy", "http://web:3128"}, {"no_proxy", "lan"}}, std::nullopt},  // https only
      {{{"https_proxy", ""}}, std::nullopt},
      {{{"https_proxy", "http://p:3128"}}, URLProxy{"http://p:3128", ""}},
      {{{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", ".lan"}}, URLProxy{"p:1", ".lan"}},
      {{{"https_proxy", "lower:1"}, {"HTTPS_PROXY", "upper:1"}, {"no_proxy", "a"}, {"NO_PROXY", "b"}},
       URLProxy{"lower:1", "a"}},
      {{{"https_proxy", ""}, {"HTTPS_PROXY", "upper:1"}}, URLProxy{"upper:1", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(URLProxy::fromEnvironment(c.environment), c.proxy);
}

// A proxy and a server on loopback, and a session configured with that proxy.
struct Route {
  testing::Loop loop;
  LoopbackServer proxy{loop.io};
  LoopbackServer server{loop.io};

  std::string at(const std::string& host) const { return host + ":" + std::to_string(server.port()); }
  // Sends the request and turns the loop until the proxy has a whole request head, the server a
  // connection, or the transfer ended: "proxy: " and the head's first line, "server" or "neither".
  std::string reached(const std::string& url, const std::string& noProxy = "") {
    URLSession session(loop.executor(), Clock::system(),
                       {std::nullopt, URLProxy{"http://127.0.0.1:" + std::to_string(proxy.port()), noProxy}});
    auto call = loop.start(session.data(URLRequest{"GET", url}));
    const auto proxyHead = [&] {
      return proxy.connections() > 0 ? proxy.connection(0).received.substr(0, proxy.connection(0).received.find("\r\n\r\n"))
                                     : std::string();
    };
    EXPECT_TRUE(runUntil(loop.io, [&] {
      return call.done() || server.connections() > 0 ||
             (proxy.connections() > 0 && proxy.connection(0).received.find("\r\n\r\n") != std::string::npos);
    }));
    if (proxy.connections() > 0) return "proxy: " + proxyHead().substr(0, proxyHead().find("\r\n"));
    return server.connections() > 0 ? "server" : "neither";
  }
};

TEST(URLSessionProxy, HttpsToAnotherComputerGoesThroughTheProxy) {
  Route route;
  EXPECT_EQ(route.reached("https://" + route.at("cloud.loopback.velmo.test") + "/database"),
            "proxy: CONNECT " + route.at("cloud.loopback.velmo.test") + " HTTP/1.1");
}

TEST(URLSessionProxy, ThisComputerTheNamesOfNoProxyAndPlainHttpGoDirectly) {
  const struct {
    std::string scheme;
    std::string host;
    std::string noProxy;
  } cases[] = {
      {"https://", "127.0.0.1", ""},
      {"https://", "localhost", "elsewhere.example"},
      {"https://", "direct.loopback.velmo.test", "direct.loopback.velmo.test"},
      {"https://", "direct.loopback.velmo.test", "velmo.test"},
      {"https://", "direct.loopback.velmo.test", "*"},
      {"https://", "direct.loopback.velmo.test", "lan, * "},
      {"http://", "plain.loopback.velmo.test", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scheme + c.host + " no_proxy=" + c.noProxy);
    Route route;
    EXPECT_EQ(route.reached(c.scheme + route.at(c.host) + "/", c.noProxy), "server");
  }
}

TEST(URLSessionBodyLimit, ALongerBodyEndsTheTransfer) {
  testing::Loop loop;
  LoopbackServer server(loop.io);
  URLSession session(loop.executor());
  URLRequest request{"GET", "http://127.0.0.1:" + std::to_string(server.port()) + "/"};
  request.maxResponseBytes = 4;
  auto call = loop.start(session.data(request));
  ASSERT_TRUE(runUntil(loop.io, [&] { return server.requests().size() == 1; }));
  server.send(0, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfives");
  ASSERT_TRUE(runUntil(loop.io, [&] { return call.done(); }));
  try {
    call.value();
    ADD_FAILURE() << "a body past the limit was taken";
  } catch (const URLError& error) {
    EXPECT_EQ(error.code(), URLError::bodyTooLarge);
  }
}

// The blocking session answers from its own thread; the caller only waits.
TEST(BlockingURLSession, WaitsForTheWholeResponse) {
  testing::Loop loop;
  LoopbackServer server(loop.io);
  std::thread serving([&] {
    runUntil(loop.io, [&] { return server.requests().size() == 1; });
    server.send(0, "HTTP/1.1 201 Created\r\nContent-Length: 2\r\nX-Next: t\r\n\r\nok");
    runUntil(loop.io, [] { return false; }, std::chrono::milliseconds(200));
  });
  BlockingURLSession session;
  const URLResponse response = session.data(URLRequest{"GET", "http://127.0.0.1:" + std::to_string(server.port()) + "/"});
  serving.join();
  EXPECT_EQ(response.status, 201);
  EXPECT_EQ(response.body, (std::vector<std::uint8_t>{'o', 'k'}));
  ASSERT_TRUE(response.header("x-next"));
  EXPECT_EQ(*response.header("x-next"), "t");
}

}  // namespace
}  // namespace velmo
