/*
 * Checks how requests find their route, how guards answer ahead of it, and how query values are
 * read. Routes are tried in the order they were added, and a match gives the route with its
 * decoded parameters. Guards form a separate chain that ends at the first one to return a
 * response. No handler runs here, since the tests stop at matching, guarding and registration.
 */
#include "Platform/HTTP/Router.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace velmo::HTTP {
namespace {

boost::asio::awaitable<Response> ok(const Request&) { co_return Response(200); }

// A path must fit a route segment for segment, in the same case, and a parameter cannot be empty,
// so "/v1/hooks/" finds nothing. Decoding comes after splitting: in "a%2Fb%20c%zz" the %2F becomes
// a slash inside one parameter, and the invalid %zz stays as it is.
TEST(HTTPRouter, MatchesMethodsAndSegmentsInOrderAndDecodesParameters) {
  Router router;
  router.get("/health", ok);
  router.post("/v1/hooks/:agent", ok);
  router.get("/v1/conversations/:agent/:session", ok);
  router.del("/v1/conversations/:agent/:session", ok);
  router.get("/v1/start/options", ok);
  router.get("/v1/start/:first", ok);  // added later: loses to the literal route above

  using Parameters = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* method;
    const char* path;
    std::optional<std::string> pattern;  // of the route that matches
    Parameters parameters;
  } cases[] = {
      {"GET", "/health", "/health", {}},
      {"POST", "/health", std::nullopt, {}},
      {"GET", "/health/", std::nullopt, {}},
      {"GET", "/Health", std::nullopt, {}},
      {"GET", "health", std::nullopt, {}},
      {"POST", "/v1/hooks/claude", "/v1/hooks/:agent", {{"agent", "claude"}}},
      {"POST", "/v1/hooks/", std::nullopt, {}},
      {"POST", "/v1/hooks/claude/more", std::nullopt, {}},
      {"GET", "/v1/conversations/codex/a%2Fb%20c%zz", "/v1/conversations/:agent/:session",
       {{"agent", "codex"}, {"session", "a/b c%zz"}}},
      {"DELETE", "/v1/conversations/codex/s1", "/v1/conversations/:agent/:session",
       {{"agent", "codex"}, {"session", "s1"}}},
      {"GET", "/v1/start/options", "/v1/start/options", {}},
      {"GET", "/v1/start/other", "/v1/start/:first", {{"first", "other"}}},
  };
  for (const Case& c : cases) {
    auto match = router.match(c.method, c.path);
    // Asserting here makes it valid to read both optionals below once the unmatched cases are
    // skipped.
    ASSERT_EQ(match.has_value(), c.pattern.has_value()) << c.method << " " << c.path;
    if (!match) continue;
    std::string pattern;
    // Parameter segments keep their colon, so joining them gives back the pattern as it was
    // registered.
    for (const std::string& segment : match->route->segments) pattern += "/" + segment;
    EXPECT_EQ(pattern, *c.pattern) << c.path;
    EXPECT_EQ(match->route->method, c.method) << c.path;
    EXPECT_EQ(match->parameters, c.parameters) << c.path;
  }
}

TEST(HTTPRouter, GuardsRunInOrderAndTheFirstAnswerWins) {
  Router router;
  std::vector<std::string> seen;
  router.addGuard([&](const Request& request) -> std::optional<Response> {
    seen.push_back("first " + request.path);
    if (request.path == "/first") return Response(401);
    return std::nullopt;
  });
  router.addGuard([&](const Request& request) -> std::optional<Response> {
    seen.push_back("second " + request.path);
    return Response(403);
  });
  Request request;
  request.setTarget("/first?x");
  EXPECT_EQ(router.guard(request)->status, 401);
  request.setTarget("/other");
  EXPECT_EQ(router.guard(request)->status, 403);
  // "second /first" is absent: the 401 ended the chain before the second guard ran.
  EXPECT_EQ(seen, (std::vector<std::string>{"first /first", "first /other", "second /other"}));
}

// A limit without an answer for oversized bodies is refused when the route is added, not when a
// request arrives.
TEST(HTTPRouter, ABodyLimitNeedsItsOwnFailureAnswer) {
  Router router;
  EXPECT_THROW(router.post("/x", ok, BodyLimit{10, nullptr}), std::invalid_argument);
  EXPECT_NO_THROW(router.post("/x", ok, BodyLimit{10, [](const Request&) { return Response(200); }}));
}

// Names are decoded before they are compared, so "w%61it" is found as "wait", and the first of two
// equal names wins. A name without a value gives an empty string, a missing name gives no value,
// and a fragment is cut off.
TEST(HTTPRequest, QueryValuesAreDecodedButKeepTheirPlusSigns) {
  struct Case {
    const char* target;
    const char* name;
    std::optional<std::string> value;
  } cases[] = {
      {"/h?wait=+30", "wait", "+30"},
      {"/h?wait=", "wait", ""},
      {"/h?wait", "wait", ""},
      {"/h", "wait", std::nullopt},
      {"/h?waiting=1", "wait", std::nullopt},
      {"/h?a=1&wait=%2D5&wait=9", "wait", "-5"},
      {"/h?w%61it=7", "wait", "7"},
      {"/h?client=a%20b+c", "client", "a b+c"},
      {"/h?x=%", "x", "%"},
      {"/h?x=1#frag", "x", "1"},
  };
  for (const Case& c : cases) {
    Request request;
    request.setTarget(c.target);
    EXPECT_EQ(request.path, "/h") << c.target;
    EXPECT_EQ(request.queryValue(c.name), c.value) << c.target;
  }
}

}  // namespace
}  // namespace velmo::HTTP
