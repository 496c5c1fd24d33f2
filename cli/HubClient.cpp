/*
 * Speaks to the hub with one new connection per request. Both ways of asking check the path,
 * connect, write the request and read the head; send then collects the body under a single
 * deadline, while stream hands the open connection to a LineStream that cuts the body into lines
 * as they arrive. The token is part of each request, so connect settles who owns the other end
 * before anything is written.
 */
#include "cli/HubClient.h"

#include "Platform/Sockets/SocketOwner.h"
#include "VelmoShared/Home/Token.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace velmo {
namespace {

using Clock = HTTPConnection::Clock;

HTTPConnection::Deadline deadlineAfter(double seconds) {
  const double limit = static_cast<double>(HubClient::transferLimit.count());
  // NaN needs its own case because clamp would let it through, and converting it to clock ticks is
  // undefined. A negative time becomes zero, a deadline that is already due.
  const double bounded = std::isnan(seconds) ? 0 : std::clamp(seconds, 0.0, limit);
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(bounded));
}

}  // namespace

HubClient::HubClient(std::string token, int port)
    : token_(std::move(token)),
      port_(port),
      baseAddress_("http://" + std::string(VelmoEnvironment::host) + ":" + std::to_string(port)) {}

HTTPConnection HubClient::connect(HTTPConnection::Deadline deadline) const {
  HTTPConnection connection = HTTPConnection::open(static_cast<std::uint16_t>(port_), deadline);
  // The owner of the socket that accepted this very connection: a port handed over since cannot
  // take what follows.
  const std::string listener = "the program listening on " + std::string(VelmoEnvironment::host) + ":" +
                               std::to_string(port_);
  switch (SocketOwner::ofConnection(connection.nativeHandle())) {
    case SocketOwner::Verdict::ours:
      return connection;
    case SocketOwner::Verdict::another:
      throw TransportError(TransportError::Kind::notOurHub, listener + " is not your hub (it belongs to another user)");
    case SocketOwner::Verdict::unknown:
      break;
  }
  throw TransportError(TransportError::Kind::notOurHub, "cannot tell whether " + listener + " is your hub");
}

// A space or line break in the path would end the request line early and let the rest pass as
// headers. Bytes from 0x7F up fail too, whether char is signed or not.
bool HubClient::isRequestTarget(std::string_view path) noexcept {
  return path.starts_with('/') && std::all_of(path.begin(), path.end(), [](char c) { return c > ' ' && c < 0x7F; });
}

std::string HubClient::requestBytes(std::string_view method, std::string_view path,
                                    const std::optional<std::string_view>& body) const {
  std::string out;
  out.reserve(256 + (body ? body->size() : 0));
  out.append(method).append(" ").append(path).append(" HTTP/1.1\r\n");
  out.append("Host: ").append(VelmoEnvironment::host).append(":").append(std::to_string(port_)).append("\r\n");
  out.append("Authorization: ").append(Token::authorizationHeader(token_)).append("\r\n");
  if (body) {
    out.append("Content-Type: application/json\r\n");
    out.append("Content-Length: ").append(std::to_string(body->size())).append("\r\n");
  }
  // No connection is reused, so a body without a length can end where the connection does.
  out.append("Connection: close\r\n\r\n");
  if (body) out.append(*body);
  return out;
}

HubClient::Response HubClient::send(std::string_view method, std::string_view path,
                                    const std::optional<std::string_view>& body, double timeoutSeconds,
                                    std::size_t maxBodyBytes) const {
  if (!isRequestTarget(path)) throw TransportError(TransportError::Kind::failed, "bad request target");
  const auto deadline = deadlineAfter(timeoutSeconds);
  HTTPConnection connection = connect(deadline);
  connection.write(requestBytes(method, path, body), deadline);
  Response response;
  try {
    response.status = connection.readHead(deadline, method == "HEAD").status;
  } catch (const TransportError& error) {
    if (error.kind() != TransportError::Kind::notHTTP) throw;
    // An answer that is not HTTP is no exception for the caller: the response goes back as it was
    // initialised, with no body.
    return response;
  }
  while (auto piece = connection.readBody(deadline)) {
    // Subtracting cannot wrap, since the body never grows past the limit. With a limit of 10 and 8
    // bytes held, a piece of 3 exceeds the 2 left and is refused before it is added.
    if (piece->size() > maxBodyBytes - response.body.size()) {
      throw TransportError(TransportError::Kind::failed, "response body too large");
    }
    response.body += *piece;
  }
  return response;
}

HubClient::LineStream HubClient::stream(std::string_view path, std::chrono::milliseconds idleTimeout) const {
  if (!isRequestTarget(path)) throw TransportError(TransportError::Kind::failed, "bad request target");
  // Evaluated anew for each step, so connecting, writing and waiting for the head each get the
  // full idle time.
  const auto deadline = [idleTimeout] { return Clock::now() + idleTimeout; };
  HTTPConnection connection = connect(deadline());
  connection.write(requestBytes("GET", path, std::nullopt), deadline());
  int status = -1;
  try {
    status = connection.readHead(deadline()).status;
  } catch (const TransportError& error) {
    if (error.kind() != TransportError::Kind::notHTTP) throw;
  }
  return LineStream(std::move(connection), status, idleTimeout);
}

std::optional<std::string> HubClient::LineStream::nextLine() {
  for (;;) {
    // One piece can hold several lines or part of one. From "a\r\nb" the first call returns "a"
    // and leaves "b" pending until more bytes or the end arrive.
    if (const std::size_t end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      if (line.ends_with('\r')) line.pop_back();
      return line;
    }
    if (ended_) {
      if (pending_.empty()) return std::nullopt;
      // The last line may lack its line feed. Emptying the buffer here makes the next call report
      // the end.
      return std::exchange(pending_, {});
    }
    // The limit is on silence, not on the whole stream: each read starts a new idle period.
    if (auto piece = connection_.readBody(Clock::now() + idleTimeout_)) {
      pending_ += *piece;
    } else {
      ended_ = true;
    }
  }
}

}  // namespace velmo
