// Bytes from a client, as the hub's listeners parse and route them: split at any point, they
// give the same requests; no limit is overrun; every parsed head routes without a crash.

#include "FuzzSupport.h"

#include "Platform/HTTP/RequestParser.h"
#include "Platform/HTTP/Router.h"

#include <string>
#include <vector>

using namespace velmo;
using namespace velmo::HTTP;

// What a handler would see, path parameters aside (they come from routing, not parsing).
namespace velmo::HTTP {
bool operator==(const Request& a, const Request& b) {
  return a.method == b.method && a.target == b.target && a.versionMajor == b.versionMajor &&
         a.versionMinor == b.versionMinor && a.headers.fields() == b.headers.fields() && a.body == b.body;
}
}  // namespace velmo::HTTP

namespace {

using Stop = RequestParser::Stop;
using Failure = RequestParser::Failure;

constexpr std::size_t maxBody = 64;

const HeaderLimits tightLimits{.maxFieldBytes = 64, .maxHeaderBytes = 256, .maxFields = 8, .maxTargetBytes = 128};

const Router& router() {
  static const Router routes = [] {
    const Handler ok = [](const Request&) -> boost::asio::awaitable<Response> { co_return Response(200); };
    const BodyLimit limit{maxBody, [](const Request&) { return Response(413); }};
    Router r;
    r.get("/health", ok);
    r.get("/v1/requests", ok);
    r.get("/v1/requests/:id", ok);
    r.post("/v1/requests/:id/answer", ok, limit);
    r.post("/v1/hooks/:agent", ok, limit);
    r.del("/v1/conversations/:agent/:session", ok);
    r.post("/mcp", ok, limit);
    return r;
  }();
  return routes;
}

void route(Request& request) {
  if (auto match = router().match(request.method, request.path)) {
    std::size_t names = 0;
    for (const std::string& segment : match->route->segments) names += !segment.empty() && segment.front() == ':';
    Fuzz::require(match->parameters.size() == names, "every path parameter has its value");
    for (const auto& [name, value] : match->parameters) Fuzz::require(!value.empty(), "parameters are never empty");
    request.parameters = std::move(match->parameters);
    request.parameter("id");
  }
  for (std::string_view name : {"state", "wait", "cursor", ""}) request.queryValue(name);
  percentDecoded(request.query);
  request.headers.value("Content-Length");
  request.headers.contains("authorization");
}

struct Parsed {
  std::vector<Request> requests;  // whole requests, in order
  std::size_t heads = 0;
  // Only whether the bytes failed: a target both too long and malformed may fail for either
  // reason, depending on how much of it had arrived when the bad byte came.
  bool failed = false;
  bool operator==(const Parsed&) const = default;
};

// Feeds the bytes `piece` at a time, as the server does: what the parser leaves is fed again
// with the next piece.
Parsed parse(std::string_view bytes, std::size_t piece, const HeaderLimits& limits) {
  RequestParser parser(limits);
  Parsed parsed;
  std::string pending;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    pending.append(bytes.substr(at, piece));
    while (!pending.empty()) {
      const auto [stop, consumed] = parser.parse(pending);
      Fuzz::require(consumed <= pending.size(), "the parser takes only the bytes it was given");
      Fuzz::require(stop != Stop::needMore || consumed == pending.size(), "needing more, it took every byte");
      pending.erase(0, consumed);
      if (stop == Stop::needMore) break;
      if (stop == Stop::failed) {
        parsed.failed = true;
        Fuzz::require(parser.failure() != Failure::none, "a failure has its reason");
        return parsed;
      }
      Request& request = parser.request();
      Fuzz::require(request.target.size() <= limits.maxTargetBytes, "the target stays in its limit");
      Fuzz::require(request.headers.size() <= limits.maxFields, "the field count stays in its limit");
      if (stop == Stop::head) {
        Fuzz::require(parser.hasBody(), "a head stop comes only before a body");
        ++parsed.heads;
        route(request);
        parser.readBody(maxBody);
      } else {
        Fuzz::require(request.body.size() <= maxBody, "the body stays in its limit");
        if (!parser.hasBody()) route(request);
        parsed.requests.push_back(request);
        parser.next();
      }
    }
  }
  return parsed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fuzz::Input input(data, size);
  const std::uint8_t choice = input.byte();
  const HeaderLimits limits = choice & 1 ? tightLimits : HeaderLimits{};
  const std::size_t piece = (choice >> 1) % 16 + 1;
  const std::string_view bytes = input.rest();
  if (bytes.empty()) return 0;

  const Parsed whole = parse(bytes, bytes.size(), limits);
  const Parsed pieces = parse(bytes, piece, limits);
  Fuzz::require(whole == pieces, "the requests do not depend on how the bytes arrive");
  return 0;
}
