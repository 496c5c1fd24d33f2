// Any bytes as the body of a hub's 200 reply to one of the phone client's operations, either as
// the sealed box itself or as the plaintext sealed for the request's rid: the operation ends
// with its result or a ClientError, and nothing else escapes.

#include "FuzzSupport.h"

#include "Platform/Time/Clock.h"
#include "VelmoShared/Sealing/Sealed.h"
#include "VelmoShared/VelmoRemoteClient/VelmoRemoteClient.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <array>
#include <exception>
#include <functional>
#include <string>
#include <vector>

using namespace velmo;
namespace asio = boost::asio;

namespace {

// The client's link and `reply` share this key, so a request the client seals opens in `reply` and
// a body sealed there opens in the client.
const std::vector<std::uint8_t> key(Sealed::keyBytes, 0x2a);

// Each public operation, its result dropped.
using Operation = std::function<asio::awaitable<void>(VelmoRemoteClient&)>;
// The order is part of the input format: the first input byte modulo 11 is the index, so 13 picks
// entry 2, `answer`. Moving an entry changes what a saved input runs. The size must match the
// entries, as a missing one would leave an empty function that throws when called.
const std::array<Operation, 11> operations = {
    [](VelmoRemoteClient& c) -> asio::awaitable<void> { co_await c.hello(); },
    [](VelmoRemoteClient& c) -> asio::awaitable<void> { co_await c.list(); },
    [](VelmoRemoteClient& c) -> asio::awaitable<void> { co_await c.answer("abc123", VelmoAnswer::ack()); },
    [](VelmoRemoteClient& c) -> asio::awaitable<void> { co_await c.poll(1, 0); },
    [](VelmoRemoteClient& c) -> asio::awaitable<void> { co_await c.pollWithMessages(1, 0, 2); },
    [](VelmoRemoteClient& c) -> asio::awaitable<void> { co_await c.listConversations(); },
    [](VelmoRemoteClient& c) -> asio::awaitable<void> { co_await c.readConversation("claude", "s1"); },
    [](VelmoRemoteClient& c) -> asio::awaitable<void> { co_await c.sendMessage("claude", "s1", "hi", "c1", {}); },
    [](VelmoRemoteClient& c) -> asio::awaitable<void> { co_await c.forgetConversation("claude", "s1"); },
    [](VelmoRemoteClient& c) -> asio::awaitable<void> { co_await c.sendLiveTokens(LiveTokens{}); },
    [](VelmoRemoteClient& c) -> asio::awaitable<void> {
      co_await c.markConversationRead("claude", "s1", Date(std::chrono::seconds(1)));
    },
};

// The parameters are taken by value because the coroutine's frame must own them: the lambda that
// calls it has returned by the time the body is awaited.
asio::awaitable<URLResponse> reply(std::vector<std::uint8_t> bytes, bool sealForRequest, URLRequest request) {
  URLResponse response{200, std::move(bytes)};
  // The rid is known only once the request is opened, and the answer is sealed for that rid. This
  // path carries the input past the box to the code that reads the plaintext.
  if (sealForRequest) {
    const RemoteRequest opened = Sealed::openRequest(request.body, key);
    response.body = Sealed::sealResponse(response.body, key, opened.rid);
  }
  co_return response;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fuzz::Input input(data, size);
  const std::uint8_t operation = input.byte();
  const bool sealForRequest = input.byte() % 2 == 1;
  const std::string_view rest = input.rest();
  const std::vector<std::uint8_t> body(rest.begin(), rest.end());

  asio::io_context io;
  // The lambda keeps its own copy of the body and copies it again at each call, so each request an
  // operation sends gets the same bytes.
  VelmoRemoteClient client(io.get_executor(), *PairingLink::make("mac.local", {}, 4751, key, "Desk", std::nullopt),
                           [body, sealForRequest](URLRequest request) { return reply(body, sealForRequest, std::move(request)); },
                           Clock::system());
  bool ended = false;
  // Nothing runs until `io.run()`, so `client` and `ended`, both held by reference, must outlive
  // that call.
  asio::co_spawn(io, operations[operation % operations.size()](client), [&ended](std::exception_ptr error) {
    ended = true;
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (const VelmoRemoteClient::ClientError&) {
    } catch (...) {
      Fuzz::require(false, "an operation fails with a ClientError only");
    }
  });
  io.run();
  // `run()` also returns when a suspended operation has no work pending to resume it; `ended` is
  // then still false.
  Fuzz::require(ended, "an operation ends");
  return 0;
}
