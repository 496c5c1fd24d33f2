/*
 * Adapts one shared URLSession to the function type the direct transport calls. A response becomes
 * an Answer, a URLError becomes an HTTPError with the same code, and other exceptions pass through
 * unchanged.
 */
#include "VelmoCore/LiveActivity/APNsHTTP/URLSessionHTTP.h"

#include "Platform/URLSession/URLError.h"
#include "Platform/URLSession/URLSession.h"

#include <memory>

namespace velmo::APNs {
namespace {

// The session comes by value, so the frame keeps it alive whatever happens to the function.
boost::asio::awaitable<DirectAPNsTransport::Answer> exchange(std::shared_ptr<URLSession> session, URLRequest request) {
  std::optional<URLResponse> response;
  int failure = 0;
  try {
    response = co_await session->data(std::move(request));
  } catch (const URLError& error) {
    failure = error.code();
  }
  if (!response) throw DirectAPNsTransport::HTTPError(std::string(URLError::domain), failure);
  // A negative status marks a reply that was not HTTP. Passed on as an Answer, it would be sorted
  // as if APNs had replied.
  if (response->status < 0) {
    throw DirectAPNsTransport::HTTPError(std::string(URLError::domain), URLError::badServerResponse);
  }
  co_return DirectAPNsTransport::Answer{std::move(response->body), response->status};
}

}  // namespace

DirectAPNsTransport::HTTP urlSessionHTTP(const boost::asio::any_io_executor& executor, Clock& clock,
                                         std::optional<std::filesystem::path> caFile) {
  auto session = std::make_shared<URLSession>(executor, clock, URLSession::Configuration{std::move(caFile)});
  // Copies of the function share the session through the captured pointer, and each running
  // exchange holds a further reference.
  return [session](URLRequest request) { return exchange(session, std::move(request)); };
}

}  // namespace velmo::APNs
