/*
 * Runs each wait on one Asio timer. arm() offers a future deadline to the clock: a clock that
 * takes it ends the wait through Clock::reach(), otherwise the Asio timer expires by itself.
 * Afterwards disarm() withdraws what the clock still holds, and the result is read from the clock,
 * not from how the wait ended.
 */
#include "Platform/Time/Timer.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <utility>

namespace velmo {
namespace asio = boost::asio;

Timer::Timer(const asio::any_io_executor& executor, Clock& clock) : timer_(executor), clock_(clock) {}

Timer::~Timer() {
  if (scheduled_) clock_.unschedule(*this, *scheduled_);
}

asio::awaitable<bool> Timer::waitUntil(Clock::time_point deadline) {
  if (clock_.now() >= deadline) co_return true;
  // A cancellation requested earlier returns false here, before the clock is given a deadline.
  asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) co_return false;

  arm(deadline);
  // as_tuple turns the error of a cancelled wait into a value, so disarm() still runs.
  co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable));
  disarm();
  co_return clock_.now() >= deadline;
}

void Timer::arm(Clock::time_point deadline) {
  if (clock_.now() >= deadline) {
    // Due at once. A virtual clock's instants mean nothing to the Asio timer, and the least
    // instant would overflow its wait.
    timer_.expires_at(BootClock::time_point{});
  } else if (clock_.schedule(*this, deadline)) {
    scheduled_ = deadline;
    timer_.expires_at(BootClock::time_point::max());
  } else {
    timer_.expires_at(deadline);
  }
}

void Timer::disarm() noexcept {
  if (scheduled_) clock_.unschedule(*this, *std::exchange(scheduled_, std::nullopt));
}

asio::awaitable<bool> Timer::waitFor(Clock::duration span) {
  return waitUntil(addSaturating(clock_.now(), span));
}

void Timer::cancel() noexcept { timer_.cancel(); }

void Clock::reach(Timer& timer) noexcept {
  timer.scheduled_.reset();
  timer.cancel();
}

}  // namespace velmo
