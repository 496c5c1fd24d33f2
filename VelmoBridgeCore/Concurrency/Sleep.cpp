#include "VelmoBridgeCore/Concurrency/Sleep.h"

#include "Platform/Time/Timer.h"

#include <boost/asio/this_coro.hpp>

namespace velmo {
namespace asio = boost::asio;

Sleep clockSleep(Clock& clock) {
  return [&clock](Clock::duration span) -> asio::awaitable<bool> {
    Timer timer(co_await asio::this_coro::executor, clock);
    co_await timer.waitFor(span);
    // Taken into a local first: GCC 12 miscompiles a co_await inside a condition.
    const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() == asio::cancellation_type::none;
  };
}

}  // namespace velmo
