// The WebSocket client against a Beast server on loopback: the URL, the opening handshake with
// its subprotocols, text messages both ways, the close code, TLS with its trust anchors and host
// name, close() while a connection is still being made, and a server of another user.

#include "Platform/WebSocket/WebSocket.h"
#include "tests/Support/AsyncTestSupport.h"
#include "tests/Support/Eventually.h"
#include "tests/Support/LoopbackServer.h"
#include "tests/Support/Ports.h"
#include "tests/Support/StrangersListener.h"
#include "tests/Support/TestSupport.h"
#include "tests/Support/WebSocketServer.h"

#include <boost/asio/ssl/context.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace velmo {
namespace {

namespace asio = boost::asio;
using testing::Loop;
using testing::runUntil;
using testing::WebSocketServer;

// The shared test certificate for localhost and 127.0.0.1.
const std::filesystem::path certificates = testing::supportData();

// Sends one reply for each message. The prefix adds 5 bytes, which the message limit test relies
// on.
WebSocketServer::Answer echo() {
  return [](const std::string& message) { return std::vector<std::string>{"echo " + message}; };
}

// Throws on an address that does not parse, so a mistyped one in a test is not taken for a failed
// connection.
WebSocketURL url(const std::string& text) {
  const std::optional<WebSocketURL> parsed = WebSocketURL::parse(text);
  if (!parsed) throw std::invalid_argument(text);
  return *parsed;
}

// Connects, then runs `then` on the open connection; the error text, or "" on success.
template <typename Then>
std::string connectAndRun(Loop& loop, const std::string& address, WebSocket::Options options, Then then) {
  auto socket = std::make_shared<WebSocket>(loop.executor(), std::move(options));
  // Everything the coroutine needs is passed as a parameter, because parameters are kept in its
  // frame. Captures would live in the lambda object, a temporary that is gone when this statement
  // ends, while the coroutine is still running.
  auto task = loop.start([](std::shared_ptr<WebSocket> socket, WebSocketURL to, Then then) -> asio::awaitable<std::string> {
    try {
      co_await socket->connect(to);
      co_await then(*socket);
    } catch (const std::exception& error) {
      // An empty error text would read as success to the caller, so it is replaced.
      co_return std::string(error.what()).empty() ? "failed" : std::string(error.what());
    }
    co_return "";
  }(socket, url(address), std::move(then)));
  // Drives the loop until the task ends. If it does not end, the result is a text of its own,
  // because there is no value to read yet.
  EXPECT_TRUE(runUntil(loop.io, [&] { return task.done(); }));
  return task.done() ? task.value() : "not done";
}

// For tests that need no more than the outcome of connect.
asio::awaitable<void> nothing(WebSocket&) { co_return; }

TEST(WebSocketURL, PartsAreReadAsWritten) {
  struct Row {
    std::string text;
    std::optional<WebSocketURL> expected;
  };
  // Without a port, wss gives 443 and the other schemes here give 80. Scheme and host keep their
  // case, IPv6 brackets are taken off, a fragment is dropped, and a query without a path gets a
  // slash in front. A port must be plain digits from 1 to 65535, and a user name, a space or a
  // line break refuses the whole address.
  const std::vector<Row> rows = {
      {"ws://127.0.0.1:8080/api/ws?token=x", WebSocketURL{"ws", "127.0.0.1", 8080, "/api/ws?token=x"}},
      {"wss://localhost", WebSocketURL{"wss", "localhost", 443, "/"}},
      {"ws://example", WebSocketURL{"ws", "example", 80, "/"}},
      {"ws://[::1]:5/", WebSocketURL{"ws", "::1", 5, "/"}},
      {"ws://h:9?x=1#part", WebSocketURL{"ws", "h", 9, "/?x=1"}},
      {"WS://LocalHost:1/", WebSocketURL{"WS", "LocalHost", 1, "/"}},
      {"http://h/", WebSocketURL{"http", "h", 80, "/"}},
      {"ws://h:0/", std::nullopt},
      {"ws://h:65536/", std::nullopt},
      {"ws://h:/", std::nullopt},
      {"ws://h:8x/", std::nullopt},
      {"ws://user@127.0.0.1/", std::nullopt},
      {"ws:///path", std::nullopt},
      {"ws://[::1/", std::nullopt},
      {"ws://[::1]x/", std::nullopt},
      {"ws://a b/", std::nullopt},
      {"ws://h/\n", std::nullopt},
      {"127.0.0.1:80", std::nullopt},
      {"1ws://h/", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(WebSocketURL::parse(row.text), row.expected) << row.text;
  // The brackets that parse took off are put back, and the port is named even when it is the
  // default.
  EXPECT_EQ(url("ws://[::1]:5/").hostField(), "[::1]:5");
  EXPECT_EQ(url("ws://localhost/").hostField(), "localhost:80");
}

TEST(WebSocket, OffersItsSubprotocolsTradesTextMessagesAndClosesWithItsCode) {
  Loop loop;
  WebSocketServer server(loop.io, echo());
  auto socket = std::make_shared<WebSocket>(loop.executor(), WebSocket::Options{.protocols = {"one", "two"}});
  auto task = loop.start([](std::shared_ptr<WebSocket> socket, WebSocketURL to) -> asio::awaitable<std::string> {
    co_await socket->connect(to);
    co_await socket->send("hello");
    const WebSocket::Message reply = co_await socket->receive();
    // Protocol, kind and data are packed into one string so that the test body can check them
    // together. gtest's ASSERT macros use a plain return, which a coroutine does not allow.
    co_return socket->protocol() + "|" + (reply.text ? "text" : "binary") + "|" + reply.data;
  }(socket, url(server.url("/api/ws?t=1"))));
  ASSERT_TRUE(runUntil(loop.io, [&] { return task.done(); }));
  EXPECT_EQ(task.value(), "one|text|echo hello");

  socket->close(4001);
  // close is not awaited, so the loop has to run on until the server has seen the end; the close
  // code is read after that.
  ASSERT_TRUE(runUntil(loop.io, [&] { return server.sessions().at(0).ended; }));
  const WebSocketServer::Session session = server.sessions().at(0);
  EXPECT_EQ(session.offered, "one, two");
  EXPECT_EQ(session.target, "/api/ws?t=1");
  EXPECT_EQ(session.received, std::vector<std::string>{"hello"});
  EXPECT_EQ(session.closeCode, 4001);
}

TEST(WebSocket, TheDestructorClosesNormally) {
  Loop loop;
  WebSocketServer server(loop.io, echo());
  // Nobody calls close here. connectAndRun lets go of the socket as it returns, so the destructor
  // has to start the closing, and the loop must run again for the server to see it.
  EXPECT_EQ(connectAndRun(loop, server.url(), {.protocols = {"p"}}, nothing), "");
  ASSERT_TRUE(runUntil(loop.io, [&] { return server.sessions().at(0).ended; }));
  EXPECT_EQ(server.sessions().at(0).closeCode, WebSocket::normalClosure);
}

TEST(WebSocket, RefusesASubprotocolItDidNotOfferAndAMessageOverItsLimit) {
  Loop loop;
  WebSocketServer::Options picky;
  // Ignores what the client offers and picks a name of its own, which the client has to refuse.
  picky.choose = [](const std::string&) { return std::string("other"); };
  WebSocketServer stranger(loop.io, echo(), picky);
  EXPECT_THAT(connectAndRun(loop, stranger.url(), {.protocols = {"mine"}}, nothing),
              ::testing::HasSubstr("subprotocol that was not offered: other"));

  WebSocketServer server(loop.io, echo());
  const auto receiveLong = [](WebSocket& socket) -> asio::awaitable<void> {
    co_await socket.send("0123456789");  // the echo has 15 bytes
    co_await socket.receive();
  };
  EXPECT_THAT(connectAndRun(loop, server.url(), {.protocols = {"p"}, .maxMessageBytes = 14}, receiveLong), ::testing::HasSubstr("exceeded the locally configured limit"));
  // The same echo fails at a limit of 14 and passes at 15, so a message of exactly the limit is
  // accepted.
  EXPECT_EQ(connectAndRun(loop, server.url(), {.protocols = {"p"}, .maxMessageBytes = 15}, receiveLong), "");
}

TEST(WebSocket, OnlyOurOwnServerGetsTheOpeningHandshakeWhenAskedSo) {
  Loop loop;
  for (const char* address : {"127.0.0.1", "::1"}) {
    // Held in an optional because the constructor throws when the address cannot be bound, and the
    // loop then moves on.
    std::optional<WebSocketServer> server;
    try {
      server.emplace(loop.io, echo(), WebSocketServer::Options{.address = address});
    } catch (const boost::system::system_error&) {
      continue;  // no IPv6 here
    }
    // Tried over IPv4 and IPv6, since the owner of the peer must be recognised for both kinds of
    // address.
    EXPECT_EQ(connectAndRun(loop, server->url(), {.protocols = {"p"}, .ownPeerOnly = true}, nothing), "") << address;
  }

  // The skip comes after the part with our own server, so that part runs even where no second user
  // is available.
  if (const std::string why = testing::withoutStranger(); !why.empty()) GTEST_SKIP() << why;
  const std::uint16_t port = testing::freePort();
  testing::StrangersListener stranger(port);
  ASSERT_TRUE(stranger.ready());
  const std::string theirs = "ws://127.0.0.1:" + std::to_string(port) + "/";
  EXPECT_EQ(connectAndRun(loop, theirs, {.protocols = {"p"}, .ownPeerOnly = true}, nothing),
            "the server at 127.0.0.1 port " + std::to_string(port) + " belongs to another user");
  // The error text alone would not prove enough: no byte may have reached the other user's server,
  // as the opening handshake carries the target and the subprotocols.
  EXPECT_EQ(stranger.received(), "");
}

TEST(WebSocket, SecureConnectionsCheckTheTrustAnchorsAndTheHostName) {
  Loop loop;
  // Both servers take this context by pointer, so it is declared before them and destroyed after
  // them.
  asio::ssl::context tls(asio::ssl::context::tls_server);
  tls.use_certificate_chain_file((certificates / "localhost-cert.pem").string());
  tls.use_private_key_file((certificates / "localhost-key.pem").string(), asio::ssl::context::pem);
  WebSocketServer v4(loop.io, echo(), {.address = "127.0.0.1", .tls = &tls});
  WebSocketServer v6(loop.io, echo(), {.address = "::1", .tls = &tls});
  // The server's own certificate serves as the trust anchor, so the test needs no separate
  // authority.
  const WebSocket::Options trusting{.protocols = {"p"}, .caFile = certificates / "localhost-cert.pem"};
  const auto roundTrip = [](WebSocket& socket) -> asio::awaitable<void> {
    co_await socket.send("over tls");
    const WebSocket::Message reply = co_await socket.receive();
    // The exception carries a wrong reply out of the coroutine into connectAndRun's result, where
    // the comparison with "" shows it.
    if (reply.data != "echo over tls") throw std::runtime_error("wrong reply " + reply.data);
  };

  EXPECT_EQ(connectAndRun(loop, v4.url(), trusting, roundTrip), "");
  // The same server, now reached by name: the certificate must match the host as the URL writes
  // it.
  EXPECT_EQ(connectAndRun(loop, "wss://localhost:" + std::to_string(v4.port()) + "/", trusting, roundTrip), "");
  // The certificate names localhost and 127.0.0.1, not ::1.
  EXPECT_THAT(connectAndRun(loop, v6.url(), trusting, roundTrip), ::testing::HasSubstr("certificate verify failed"));
  // The system's anchors do not know the certificate.
  EXPECT_THAT(connectAndRun(loop, v4.url(), {.protocols = {"p"}}, roundTrip), ::testing::HasSubstr("certificate verify failed"));
  EXPECT_EQ(v4.sessions().at(0).received, std::vector<std::string>{"over tls"});
}

TEST(WebSocket, CloseWhileConnectingEndsTheConnectAndLaterCallsFail) {
  Loop loop;
  testing::LoopbackServer silent(loop.io);  // takes the connection, never answers the handshake
  auto socket = std::make_shared<WebSocket>(loop.executor(), WebSocket::Options{.protocols = {"p"}});
  auto task = loop.start([](std::shared_ptr<WebSocket> socket, WebSocketURL to) -> asio::awaitable<void> {
    co_await socket->connect(to);
  }(socket, url("ws://127.0.0.1:" + std::to_string(silent.port()) + "/")));
  // Waits for the handshake request, so that connect is past the TCP connection and waiting for
  // the answer when close comes.
  ASSERT_TRUE(runUntil(loop.io, [&] { return !silent.requests().empty(); }));
  EXPECT_THAT(silent.requests().at(0), ::testing::HasSubstr("Sec-WebSocket-Protocol: p\r\n"));
  // connect must still be pending, or close would have nothing to end.
  EXPECT_FALSE(task.done());
  socket->close();
  ASSERT_TRUE(runUntil(loop.io, [&] { return task.done(); }));
  EXPECT_TRUE(task.failed());

  // The closed socket is not reopened by use: a send on it has to end with an error instead of
  // waiting.
  auto later = loop.start([](std::shared_ptr<WebSocket> socket) -> asio::awaitable<void> {
    co_await socket->send("x");
  }(socket));
  ASSERT_TRUE(runUntil(loop.io, [&] { return later.done(); }));
  EXPECT_TRUE(later.failed());
}

TEST(WebSocket, AServerThatDropsTheConnectionFailsThePendingReceive) {
  Loop loop;
  // This server answers with no messages, so the client's receive stays pending. The pointer lets
  // the test destroy the server midway.
  std::unique_ptr<WebSocketServer> server =
      std::make_unique<WebSocketServer>(loop.io, [](const std::string&) { return std::vector<std::string>{}; });
  bool received = false;
  // The flag is set only if receive returns normally. It is captured by reference, so it has to
  // outlive the task.
  const auto waitForever = [&received](WebSocket& socket) -> asio::awaitable<void> {
    co_await socket.send("x");
    co_await socket.receive();
    received = true;
  };
  auto socket = std::make_shared<WebSocket>(loop.executor(), WebSocket::Options{.protocols = {"p"}});
  // waitForever is passed in by value so that a copy sits in this coroutine's frame. The inner
  // coroutine reaches its capture through that copy until it ends.
  auto task = loop.start([](std::shared_ptr<WebSocket> socket, WebSocketURL to, decltype(waitForever) then)
                             -> asio::awaitable<void> {
    co_await socket->connect(to);
    co_await then(*socket);
  }(socket, url(server->url()), waitForever));
  // Once the server holds the message the connection is open, so the failure below cannot be taken
  // for a failed connect.
  ASSERT_TRUE(runUntil(loop.io, [&] { return !server->sessions().empty() && !server->sessions()[0].received.empty(); }));
  // Destroying the server drops the connection, and the waiting coroutine must then end with an
  // error instead of hanging.
  server.reset();
  ASSERT_TRUE(runUntil(loop.io, [&] { return task.done(); }));
  EXPECT_TRUE(task.failed());
  EXPECT_FALSE(received);
}

}  // namespace
}  // namespace velmo
