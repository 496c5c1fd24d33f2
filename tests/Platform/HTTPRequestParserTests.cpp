/*
 * Feeds raw bytes to RequestParser and checks the requests, failures and connection facts it
 * reports. The calls form a cycle: parse() tells why it stopped and how many bytes it used,
 * readBody() gives the body limit after a stop at a head, and next() follows a finished message.
 * The caller holds the bytes and drops the used ones. parseAll runs this cycle for the pipelining
 * and header limit tests, while the other two call the parser directly to look at it between
 * steps.
 */
#include "Platform/HTTP/RequestParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmo::HTTP {
namespace {

using Failure = RequestParser::Failure;
using Stop = RequestParser::Stop;

struct Parsed {
  std::vector<Request> requests;
  Failure failure = Failure::none;
  std::size_t heads = 0;  // stops before a body
};

// Feeds `bytes` in pieces of `piece` bytes (all at once for 0), the way the server does:
// whatever is left over is fed again with the next piece.
Parsed parseAll(std::string_view bytes, std::size_t piece, std::size_t maxBody = 1 << 20, HeaderLimits limits = {}) {
  RequestParser parser(limits);
  Parsed parsed;
  std::string pending;
  // A step of 0 would keep the loop below from advancing. For empty input the step stays 0, but
  // the loop does not run.
  if (piece == 0) piece = bytes.size();
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    pending += bytes.substr(at, piece);
    // One piece may end a request and begin the next, so parsing goes on until the bytes run out
    // or the parser needs more.
    while (!pending.empty()) {
      auto [stop, consumed] = parser.parse(pending);
      pending.erase(0, consumed);
      if (stop == Stop::head) {
        ++parsed.heads;
        // The body limit is given here, between head and body, so a server can choose it once it
        // knows the request.
        parser.readBody(maxBody);
      } else if (stop == Stop::message) {
        // The request is stored before next() moves the parser on to the following one.
        parsed.requests.push_back(parser.request());
        parser.next();
      } else if (stop == Stop::failed) {
        // Parsing ends at the first failure; requests finished before it stay in the result.
        parsed.failure = parser.failure();
        return parsed;
      } else {
        // The parser needs more input. Bytes it did not use stay in pending, and the next piece is
        // added behind them.
        break;
      }
    }
  }
  return parsed;
}

// Four requests back to back: no body, a counted body, a chunked body and HTTP/1.0. The counted
// body has 11 bytes including a line break, so its end can be found only by counting. The chunked
// one has an extension (";ext=1") and a trailer, neither of which may reach the body.
const std::string pipelined =
    "GET /v1/requests?state=pending&x=%41 HTTP/1.1\r\nHost: a\r\nAuthorization: Bearer t \r\n\r\n"
    "POST /v1/hooks/claude?wait=30 HTTP/1.1\r\nContent-Length: 11\r\nX-Two: 1\r\nx-two: 2\r\n\r\n{\"a\":\"b\r\n\"}"
    "POST /mcp HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4;ext=1\r\nabcd\r\n3\r\nefg\r\n0\r\nTrailer: t\r\n\r\n"
    "DELETE /v1/conversations/a/b HTTP/1.0\r\n\r\n";

TEST(HTTPRequestParser, PipelinedRequestsParseTheSameHoweverTheBytesAreSplit) {
  const Parsed whole = parseAll(pipelined, 0);
  ASSERT_EQ(whole.failure, Failure::none);
  ASSERT_EQ(whole.requests.size(), 4u);
  EXPECT_EQ(whole.heads, 2u);  // only requests with a body stop before it

  const Request& get = whole.requests[0];
  EXPECT_EQ(get.method, "GET");
  EXPECT_EQ(get.target, "/v1/requests?state=pending&x=%41");
  EXPECT_EQ(get.path, "/v1/requests");
  EXPECT_EQ(get.query, "state=pending&x=%41");
  EXPECT_EQ(get.headers.value("authorization"), "Bearer t ");  // trailing white space is the sender's
  EXPECT_EQ(get.body, "");

  const Request& hook = whole.requests[1];
  EXPECT_EQ(hook.path, "/v1/hooks/claude");
  EXPECT_EQ(hook.body, "{\"a\":\"b\r\n\"}");
  // Names match in any case, and value() joins repeated fields with a comma while values() keeps
  // them apart.
  EXPECT_EQ(hook.headers.value("X-TWO"), "1, 2");
  EXPECT_EQ(hook.headers.values("x-two").size(), 2u);

  const Request& chunked = whole.requests[2];
  EXPECT_EQ(chunked.body, "abcdefg");
  EXPECT_FALSE(chunked.headers.contains("Trailer"));  // trailer fields are not kept

  EXPECT_EQ(whole.requests[3].method, "DELETE");
  EXPECT_EQ(whole.requests[3].versionMinor, 0);

  // Small pieces cut line ends, chunk sizes and bodies at many places; a piece of 1 cuts between
  // all bytes. The result must equal that of the unsplit run.
  for (std::size_t piece = 1; piece <= 17; ++piece) {
    const Parsed split = parseAll(pipelined, piece);
    ASSERT_EQ(split.requests.size(), 4u) << piece;
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(split.requests[i].target, whole.requests[i].target) << piece;
      EXPECT_EQ(split.requests[i].headers.fields(), whole.requests[i].headers.fields()) << piece;
      EXPECT_EQ(split.requests[i].body, whole.requests[i].body) << piece;
    }
  }
}

// A field's size is its name plus its value, without the colon, the space or the line end: "abcd:
// 123456" counts 4 + 6 = 10. In "all fields over", two fields of 10 fill the total of 20 and the
// name "c" makes 21, while the count of 3 is still allowed.
TEST(HTTPRequestParser, HeaderLimits) {
  // Small limits so the edges are easy to write: 10 bytes a field, 20 in all, 3 fields, 12 for the target.
  const HeaderLimits limits{10, 20, 3, 12};
  struct Case {
    const char* name;
    std::string head;
    Failure failure;
  } cases[] = {
      {"field at its limit", "GET / HTTP/1.1\r\nabcd: 123456\r\n\r\n", Failure::none},
      {"field one byte over", "GET / HTTP/1.1\r\nabcd: 1234567\r\n\r\n", Failure::headersTooLarge},
      {"long name", "GET / HTTP/1.1\r\nabcdefghijk: 1\r\n\r\n", Failure::headersTooLarge},
      {"all fields at the limit", "GET / HTTP/1.1\r\na: 123456789\r\nb: 123456789\r\n\r\n", Failure::none},
      {"all fields over", "GET / HTTP/1.1\r\na: 123456789\r\nb: 123456789\r\nc:\r\n\r\n", Failure::headersTooLarge},
      {"field count at the limit", "GET / HTTP/1.1\r\na: 1\r\nb: 2\r\nc: 3\r\n\r\n", Failure::none},
      {"one field too many", "GET / HTTP/1.1\r\na: 1\r\nb: 2\r\nc: 3\r\nd: 4\r\n\r\n", Failure::headersTooLarge},
      {"target at its limit", "GET /12345678901 HTTP/1.1\r\n\r\n", Failure::none},
      {"target over", "GET /123456789012 HTTP/1.1\r\n\r\n", Failure::targetTooLong},
  };
  for (const Case& c : cases) {
    // Byte by byte, a limit must give the same answer as when the whole head is there at once.
    for (std::size_t piece : {0, 1}) {
      const Parsed parsed = parseAll(c.head, piece, 0, limits);
      EXPECT_EQ(parsed.failure, c.failure) << c.name << " piece " << piece;
      EXPECT_EQ(parsed.requests.size(), c.failure == Failure::none ? 1u : 0u) << c.name;
    }
  }
}

// The limit applies to the decoded body: chunks of 5 and 3 make 8 and pass, while 5 and 4 make 9
// and fail. Chunk sizes and line ends do not count.
TEST(HTTPRequestParser, BodiesNeverGrowPastTheirLimit) {
  struct Case {
    const char* name;
    std::string request;
    Failure failure;
  } cases[] = {
      {"length at the limit", "POST / HTTP/1.1\r\nContent-Length: 8\r\n\r\n12345678", Failure::none},
      {"length over the limit", "POST / HTTP/1.1\r\nContent-Length: 9\r\n\r\n123456789", Failure::bodyTooLarge},
      {"chunks at the limit", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n12345\r\n3\r\n678\r\n0\r\n\r\n",
       Failure::none},
      {"chunks over the limit", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n12345\r\n4\r\n6789\r\n0\r\n\r\n",
       Failure::bodyTooLarge},
      {"broken chunk size", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", Failure::malformed},
      {"unknown transfer coding", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\nabc", Failure::malformed},
      {"two lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", Failure::malformed},
      {"not HTTP", "HELLO\r\n\r\n", Failure::malformed},
  };
  for (const Case& c : cases) {
    RequestParser parser;
    auto [stop, consumed] = parser.parse(c.request);
    if (stop == Stop::head) {
      parser.readBody(8);
      // Parsing resumes behind the head, since the first call used only the bytes up to there.
      stop = parser.parse(std::string_view(c.request).substr(consumed)).stop;
    }
    EXPECT_EQ(parser.failure(), c.failure) << c.name;
    EXPECT_EQ(stop, c.failure == Failure::none ? Stop::message : Stop::failed) << c.name;
    // Holds for failed requests too: an oversized body is refused without first being stored
    // whole.
    EXPECT_LE(parser.request().body.size(), 8u) << c.name;
  }
}

// HTTP/1.1 keeps the connection unless told to close, and HTTP/1.0 closes it unless told to keep
// it. Expect is matched in any case but has no effect in HTTP/1.0.
TEST(HTTPRequestParser, HeadFactsDecideTheConnection) {
  struct Case {
    std::string head;
    bool keepAlive;
    bool expectsContinue;
    // No value means a length not known in advance, as with chunks; a request without a body has
    // length 0.
    std::optional<std::uint64_t> contentLength;
  } cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", true, false, 0},
      {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", false, false, 0},
      {"GET / HTTP/1.0\r\n\r\n", false, false, 0},
      {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true, false, 0},
      {"POST / HTTP/1.1\r\nExpect: 100-Continue\r\nContent-Length: 5\r\n\r\n", true, true, 5},
      {"POST / HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n", false, false, 5},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", true, false, std::nullopt},
  };
  for (const Case& c : cases) {
    RequestParser parser;
    auto [stop, consumed] = parser.parse(c.head);
    ASSERT_NE(stop, Stop::failed) << c.head;
    EXPECT_EQ(consumed, c.head.size()) << c.head;
    // A request without a body is complete at its head, so the parser reports a message at once
    // and readBody() is not needed.
    EXPECT_EQ(stop == Stop::head, parser.hasBody()) << c.head;
    EXPECT_EQ(parser.keepAlive(), c.keepAlive) << c.head;
    EXPECT_EQ(parser.expectsContinue(), c.expectsContinue) << c.head;
    EXPECT_EQ(parser.contentLength(), c.contentLength) << c.head;
  }
}

}  // namespace
}  // namespace velmo::HTTP
