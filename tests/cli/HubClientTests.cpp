/*
 * Runs HubClient and HTTPConnection over real sockets against a ScriptedServer that plays back
 * fixed bytes, to check framing, size limits, deadlines and error kinds. A reply can be cut into
 * pieces at awkward places, and the server can be told to keep the connection open afterwards,
 * which is how the timeouts are provoked. Two outcomes are kept apart throughout: a reply that is
 * not HTTP gives status -1, while an exchange that breaks off, stalls or is refused throws a
 * TransportError with its kind. send returns a whole body at once; stream hands out lines one by
 * one until the body ends.
 */
#include "cli/HubClient.h"

#include "tests/cli/ScriptedServer.h"
#include "tests/Support/Ports.h"

#include <gtest/gtest.h>

#include <chrono>

namespace velmo {
namespace {

using testing::ScriptedServer;
using namespace std::chrono_literals;

// Time limit for exchanges that should end by themselves, long enough that a slow machine does not
// cause a timeout. Tests that expect one use a far shorter limit.
constexpr double patience = 10;

struct FramingCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores and must
  // differ from the others in its suite.
  const char* name;
  // The reply in the order sent, cut where a case wants it: inside a field name, between CR and
  // LF, or within a chunk.
  std::vector<std::string> pieces;
  int status;
  std::string body;
};
// gtest shows a case by its name, not by its bytes.
void PrintTo(const FramingCase& c, std::ostream* out) { *out << c.name; }

// Adds nothing to the gtest base; it ties the parameter type to a suite name that TEST_P and the
// instantiation share.
class ResponseFraming : public ::testing::TestWithParam<FramingCase> {};

TEST_P(ResponseFraming, ReadsStatusAndWholeBody) {
  ScriptedServer server({GetParam().pieces});
  const HubClient client("t", server.port());
  const auto response = client.send("GET", "/health", std::nullopt, patience);
  EXPECT_EQ(response.status, GetParam().status);
  EXPECT_EQ(response.body, GetParam().body);
}

// Chunked coding takes precedence over Content-Length, and a reply with neither runs until the
// connection closes. A length of 2 ends the body after "ok", so the bytes behind it are dropped.
// Chunk sizes are hexadecimal, so A announces ten bytes; an extension after the semicolon and the
// trailer fields do not reach the body. The 100 reply is passed over and the 404 behind it is
// returned. A header line without a colon makes the entire reply count as not HTTP.
INSTANTIATE_TEST_SUITE_P(
    HubClient, ResponseFraming,
    ::testing::Values(
        FramingCase{"ContentLength", {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"}, 200, "hello"},
        FramingCase{"HeadAndBodyInPieces",
                    {"HTTP/1.1 200 OK\r\nConte", "nt-Length: 11\r", "\n\r\nhello", " world"},
                    200,
                    "hello world"},
        FramingCase{"FieldNamesIgnoreCase", {"HTTP/1.1 201 Created\r\ncontent-LENGTH:  2 \r\n\r\nokEXTRA"}, 201, "ok"},
        FramingCase{"Chunked",
                    {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "5;name=value\r\nhello\r\n",
                     "6\r\n world\r\n", "0\r\nX-Trailer: a\r\n\r\n"},
                    200,
                    "hello world"},
        FramingCase{"ChunkedUpperHexSplitEverywhere",
                    {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\nA", "\r\n0123", "456789\r",
                     "\n0\r\n", "\r\n"},
                    200,
                    "0123456789"},
        FramingCase{"ChunkedWinsOverLength",
                    {"HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n"},
                    200,
                    "ab"},
        FramingCase{"UntilClose", {"HTTP/1.1 200 OK\r\n\r\nabc", "def"}, 200, "abcdef"},
        FramingCase{"InterimResponseSkipped",
                    {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nno!"},
                    404,
                    "no!"},
        FramingCase{"NoContent", {"HTTP/1.1 204 No Content\r\n\r\n"}, 204, ""},
        FramingCase{"NotHTTP", {"SSH-2.0-OpenSSH_9.2\r\n\r\n"}, -1, ""},
        FramingCase{"BrokenFieldIsNotHTTP", {"HTTP/1.1 200 OK\r\nno colon here\r\n\r\n"}, -1, ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct FailureCase {
  const char* name;
  // Holds the pieces and, where given as true, the wish to keep the connection open after them.
  ScriptedServer::Reply reply;
  TransportError::Kind kind;
};
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class TransportFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(TransportFailures, AreThrownWithTheirKind) {
  ScriptedServer server(GetParam().reply);
  const HubClient client("t", server.port());
  try {
    // The cases with an open connection have to sit out this limit, so it is short.
    client.send("GET", "/health", std::nullopt, 0.2);
    FAIL() << "no error";
  } catch (const TransportError& error) {
    EXPECT_EQ(error.kind(), GetParam().kind) << error.what();
  }
}

// What the server does after its last byte decides the kind. Three of ten announced bytes and then
// a close give failed; three of nine with the connection left open give timedOut. Faulty framing
// is failed as well: chunk data not followed by CR LF, a size that is not hexadecimal, or two
// lengths that disagree, even though enough bytes arrived. The oversized chunk size is 2^64, one
// more than 64 bits can hold, so a parser that wrapped round would read it as 0 and see the end of
// the body.
INSTANTIATE_TEST_SUITE_P(
    HubClient, TransportFailures,
    ::testing::Values(
        FailureCase{"BodyCutShort", {{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"}}, TransportError::Kind::failed},
        FailureCase{"ChunkCutShort",
                    {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nabc"}},
                    TransportError::Kind::failed},
        FailureCase{"ChunkWithoutLineEnd",
                    {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcXY0\r\n\r\n"}},
                    TransportError::Kind::failed},
        FailureCase{"BadChunkSize",
                    {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"}},
                    TransportError::Kind::failed},
        FailureCase{"OversizedChunkSize",
                    {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\n"}},
                    TransportError::Kind::failed},
        FailureCase{"ConflictingLengths",
                    {{"HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab"}},
                    TransportError::Kind::failed},
        FailureCase{"ClosedWithoutAnswer", {{}}, TransportError::Kind::failed},
        FailureCase{"SilentHub", {{}, true}, TransportError::Kind::timedOut},
        FailureCase{"HeadNeverEnds", {{"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n"}, true},
                    TransportError::Kind::timedOut},
        FailureCase{"BodyNeverEnds", {{"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc"}, true},
                    TransportError::Kind::timedOut}),
    [](const auto& info) { return std::string(info.param.name); });

// The cap counts the body as it arrives, whatever its framing.
TEST(HubClient, ABodyPastItsLimitFailsTheExchange) {
  // All three replies carry the same six bytes. The chunked one sends them as 3 + 3, so neither
  // chunk passes a limit of 5 alone and only a running total can catch it.
  const struct {
    const char* name;
    std::string reply;
  } cases[] = {
      {"ContentLength", "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nabcdef"},
      {"Chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n3\r\ndef\r\n0\r\n\r\n"},
      {"UntilClose", "HTTP/1.1 200 OK\r\n\r\nabcdef"},
  };
  for (const auto& c : cases) {
    {
      ScriptedServer server({{c.reply}});
      // The limit is inclusive: six bytes pass with 6 and fail with 5 below. Chunk sizes and line
      // ends are not counted, or the chunked reply would fail here too.
      EXPECT_EQ(HubClient("t", server.port()).send("GET", "/health", std::nullopt, patience, 6).body, "abcdef")
          << c.name;
    }
    ScriptedServer server({{c.reply}});
    try {
      HubClient("t", server.port()).send("GET", "/health", std::nullopt, patience, 5);
      // ADD_FAILURE lets the loop go on to the remaining cases, where FAIL would leave the test.
      ADD_FAILURE() << c.name << ": no error";
    } catch (const TransportError& error) {
      EXPECT_EQ(error.kind(), TransportError::Kind::failed) << c.name;
    }
  }
}

// A peer whose bytes never stop coming must not keep a reader past its deadline.
TEST(HTTPConnection, APassedDeadlineEndsReadingWhileBytesKeepComing) {
  ScriptedServer server({{"HTTP/1.1 200 OK\r\n\r\n" + std::string(256 * 1024, 'x')}, true});
  // Deadlines are points in time, not durations, so one value covers every step and time spent on
  // an early step is gone for the later ones.
  const auto later = HTTPConnection::Clock::now() + 10s;
  HTTPConnection connection = HTTPConnection::open(server.port(), later);
  connection.write("GET / HTTP/1.1\r\n\r\n", later);
  ASSERT_EQ(connection.readHead(later).status, 200);
  ASSERT_TRUE(connection.readBody(later));  // takes what came with the head
  try {
    // The deadline has already passed while body bytes are still coming. A reader that looked at
    // the clock only when it had to wait for data would return bytes here and never time out.
    connection.readBody(HTTPConnection::Clock::now() - 1s);
    FAIL() << "read on after the deadline";
  } catch (const TransportError& error) {
    EXPECT_EQ(error.kind(), TransportError::Kind::timedOut);
  }
}

TEST(HubClient, RefusedConnectionThrowsAtOnce) {
  const HubClient client("t", testing::freePort());
  try {
    client.send("GET", "/health", std::nullopt, patience);
    FAIL() << "no error";
  } catch (const TransportError& error) {
    // Refused is a kind of its own, so a caller can tell that nothing listens on the port from an
    // exchange that broke off.
    EXPECT_EQ(error.kind(), TransportError::Kind::refused);
  }
}

TEST(HubClient, SendsTokenAndJSONBodyOnlyWithABody) {
  const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}";
  {
    ScriptedServer server({{reply}});
    const HubClient client("abc", server.port());
    client.send("POST", "/v1/hooks/claude?wait=5", std::string_view("{\"a\":1}"), patience);
    // Compares the request byte for byte, field order included. The 7 is the body's length in
    // bytes.
    EXPECT_EQ(server.request(), "POST /v1/hooks/claude?wait=5 HTTP/1.1\r\nHost: 127.0.0.1:" +
                                    std::to_string(server.port()) +
                                    "\r\nAuthorization: Bearer abc\r\nContent-Type: application/json\r\n"
                                    "Content-Length: 7\r\nConnection: close\r\n\r\n{\"a\":1}");
  }
  {
    ScriptedServer server({{reply}});
    const HubClient client("abc", server.port());
    client.send("GET", "/health", std::nullopt, patience);
    // Without a body, both Content-Type and Content-Length are left out.
    EXPECT_EQ(server.request(), "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                                    "\r\nAuthorization: Bearer abc\r\nConnection: close\r\n\r\n");
  }
}

TEST(HubClient, RefusesTargetsThatWouldBreakTheRequestLine) {
  // A closed port: a connection attempt would be refused, so "failed" shows none was made.
  const HubClient client("t", testing::freePort());
  // A space would end the target early, and CR LF would let the rest of the path pass as a header
  // field. An empty path, one without a leading slash and one with bytes outside ASCII are turned
  // down as well.
  for (const std::string_view path : {"", "health", "/a b", "/a\r\nX-Injected: 1", "/caf\xc3\xa9"}) {
    try {
      client.send("GET", path, std::nullopt, patience);
      ADD_FAILURE() << path;
    } catch (const TransportError& error) {
      EXPECT_EQ(error.kind(), TransportError::Kind::failed) << path;
    }
  }
}

TEST(HubClient, BaseAddressTakesTheHubPortFromTheEnvironment) {
  // A port that is zero, above 65535 or not entirely a number falls back to 4750 without an error,
  // just like an unset variable. A leading plus is accepted.
  const struct {
    std::optional<std::string> port;
    std::string address;
  } cases[] = {{std::nullopt, "http://127.0.0.1:4750"}, {"4800", "http://127.0.0.1:4800"},
               {"+4801", "http://127.0.0.1:4801"},  {"0", "http://127.0.0.1:4750"},
               {"65536", "http://127.0.0.1:4750"},  {"12ab", "http://127.0.0.1:4750"}};
  for (const auto& c : cases) {
    EnvironmentMap environment;
    if (c.port) environment["VELMO_PORT"] = *c.port;
    EXPECT_EQ(HubClient("t", environment).baseAddress(), c.address) << c.port.value_or("unset");
  }
}

TEST(HubClientStream, ReadsLinesAcrossChunksUntilTheEnd) {
  // The sizes are hexadecimal: d is 13, for ": connected" and two line feeds, and 14 is 20, for
  // "event: x", CR LF and the first half of the data line. Chunk borders therefore fall inside a
  // line, and the parts must be joined again. Both LF and CR LF end a line, and the closing "tail"
  // is delivered although no line end follows it.
  ScriptedServer server({{"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n",
                          "d\r\n: connected\n\n\r\n", "14\r\nevent: x\r\ndata: {\"a\"\r\n", "5\r\n:1}\n\n\r\n",
                          "4\r\ntail\r\n0\r\n\r\n"}});
  auto stream = HubClient("t", server.port()).stream("/v1/events", 10s);
  EXPECT_EQ(stream.status(), 200);
  std::vector<std::string> lines;
  while (auto line = stream.nextLine()) lines.push_back(*line);
  EXPECT_EQ(lines, (std::vector<std::string>{": connected", "", "event: x", "data: {\"a\":1}", "", "tail"}));
}

TEST(HubClientStream, OnlySilenceLongerThanTheIdleTimeoutEndsIt) {
  ScriptedServer server({{"HTTP/1.1 200 OK\r\n\r\n", ": connected\n\n"}, true});
  auto stream = HubClient("t", server.port()).stream("/v1/events", 200ms);
  // The two scripted lines come through first, the empty one included. After them the server stays
  // silent with the connection open, so the third call throws once 200 ms have passed. An empty
  // optional would wrongly report a normal end of the stream.
  EXPECT_EQ(stream.nextLine(), ": connected");
  EXPECT_EQ(stream.nextLine(), "");
  try {
    stream.nextLine();
    FAIL() << "no error";
  } catch (const TransportError& error) {
    EXPECT_EQ(error.kind(), TransportError::Kind::timedOut);
  }
}

TEST(HubClientStream, ReportsTheStatusOfARefusal) {
  ScriptedServer server({{"HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n"}});
  // A refusal does not throw when the stream is opened, so callers have to look at the status
  // before they read lines.
  EXPECT_EQ(HubClient("t", server.port()).stream("/v1/events", 10s).status(), 401);
  ScriptedServer garbage({{"garbage\r\n\r\n"}});
  // As with send, a reply that is not HTTP shows up as -1.
  EXPECT_EQ(HubClient("t", garbage.port()).stream("/v1/events", 10s).status(), -1);
}

}  // namespace
}  // namespace velmo
