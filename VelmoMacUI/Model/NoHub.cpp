/*
 * Each override awaits a coroutine that throws, so the failure surfaces when a caller awaits the
 * result, not when it makes the call.
 */
#include "VelmoMacUI/Model/NoHub.h"

namespace velmo {
namespace asio = boost::asio;

namespace {

// Thrown where it is awaited, as a hub's failure is.
asio::awaitable<void> absent() {
  // The unreachable co_return below makes this a coroutine; without it the throw would not wait
  // for the await.
  throw NoHub::Absent();
  co_return;
}

}  // namespace

asio::awaitable<SSEItemStream> NoHub::connect() {
  co_await absent();
  throw Absent();
}

asio::awaitable<std::vector<VelmoRequest>> NoHub::pendingRequests() {
  co_await absent();
  throw Absent();
}

asio::awaitable<std::vector<VelmoRequest>> NoHub::allRequests() {
  co_await absent();
  throw Absent();
}

asio::awaitable<HubAnswerOutcome> NoHub::answer(std::string, VelmoAnswer) {
  co_await absent();
  throw Absent();
}

asio::awaitable<VelmoRequest> NoHub::sendTest(std::string) {
  co_await absent();
  throw Absent();
}

}  // namespace velmo
