/*
 * Keeps the routes and guards of a listener and picks the one that applies to a request. Patterns
 * are split into segments when added, and a request path is split the same way, so matching
 * compares segment by segment. The first route that fits wins, so a literal route must be added
 * before a parameter route that would also cover it.
 */
#include "Platform/HTTP/Router.h"

#include <stdexcept>

namespace velmo::HTTP {

namespace {

// "/a/b" → {"a", "b"}; "/" → {""}; "/a/" → {"a", ""}. Empty when the path does not start with "/".
std::vector<std::string_view> segmentsOf(std::string_view path) {
  std::vector<std::string_view> segments;
  if (path.empty() || path.front() != '/') return segments;
  path.remove_prefix(1);
  while (true) {
    std::size_t slash = path.find('/');
    segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

boost::asio::awaitable<Response> notFound(const Request&) { co_return Response(404); }

}  // namespace

Router::Router() : fallback_(notFound) {}

void Router::add(std::string method, std::string_view pattern, Handler handler, std::optional<BodyLimit> body) {
  // Checked here because the server calls onFailure without testing it.
  if (body && !body->onFailure) throw std::invalid_argument("a body limit needs its own failure answer");
  Route route{std::move(method), {}, std::move(handler), {}, {}, std::move(body)};
  for (std::string_view segment : segmentsOf(pattern)) route.segments.emplace_back(segment);
  routes_.push_back(std::move(route));
}

void Router::addOwning(std::string method, std::string_view pattern, OwningHandler handler,
                       std::optional<BodyLimit> body) {
  // The null handler is never called: the server looks at `later` and `owning` before `handler`.
  // add() appends, so back() is the route just made.
  add(std::move(method), pattern, nullptr, std::move(body));
  routes_.back().owning = std::move(handler);
}

void Router::addLater(std::string method, std::string_view pattern, LaterHandler handler,
                      std::optional<BodyLimit> body) {
  add(std::move(method), pattern, nullptr, std::move(body));
  routes_.back().later = std::move(handler);
}

// The result points into routes_, so adding a route afterwards may leave it dangling.
std::optional<Router::Match> Router::match(std::string_view method, std::string_view path) const {
  const std::vector<std::string_view> segments = segmentsOf(path);
  for (const Route& route : routes_) {
    if (route.method != method || route.segments.size() != segments.size()) continue;
    // Fresh for each route, so parameters gathered before a mismatch are dropped with it.
    Match found{&route, {}};
    bool matches = true;
    for (std::size_t i = 0; i < segments.size() && matches; ++i) {
      const std::string& expected = route.segments[i];
      if (!expected.empty() && expected.front() == ':') {
        // A parameter needs some text: "/a/:id" takes "/a/7" with id = "7", but not "/a/".
        matches = !segments[i].empty();
        // Decoded after the split, so a slash that decoding yields stays inside the value. Literal
        // segments are compared undecoded.
        found.parameters.emplace_back(expected.substr(1), percentDecoded(segments[i]));
      } else {
        matches = expected == segments[i];
      }
    }
    if (matches) return found;
  }
  return std::nullopt;
}

std::optional<Response> Router::guard(const Request& request) const {
  for (const Guard& check : guards_) {
    if (auto answer = check(request)) return answer;
  }
  return std::nullopt;
}

}  // namespace velmo::HTTP
