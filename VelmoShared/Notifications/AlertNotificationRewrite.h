#pragma once
// The phone's whole rewrite of a notification: fetch the sealed record it names and word its
// content, bounded in time. Asio headers: include this only where the rewrite runs.

#include "Platform/Time/Clock.h"
#include "Platform/Time/Timer.h"
#include "VelmoShared/Notifications/AlertNotification.h"
#include "VelmoShared/Pairing/PairingLink.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmo::AlertNotification {

// The sealed bytes of the named record, or nothing when it has none; throws when the fetch fails.
using Fetch = std::function<boost::asio::awaitable<std::optional<Sealed::Bytes>>(std::string recordName)>;

// Without a record name or pairings, and for a name of neither record kind, nothing is fetched.
boost::asio::awaitable<std::optional<Content>> rewrite(std::optional<std::string> recordName,
                                                       std::vector<PairingLink> links, TestTexts test,
                                                       OutcomeTexts outcomes, Fetch fetch);
// The same, given up after `limit` on the clock (AlertNotification::timeout in use).
boost::asio::awaitable<std::optional<Content>> rewrite(std::optional<std::string> recordName,
                                                       std::vector<PairingLink> links, TestTexts test,
                                                       OutcomeTexts outcomes, Clock& clock, Clock::duration limit,
                                                       Fetch fetch);

namespace detail {

// Hands the first of the two results to the waiting caller; the later one is dropped.
template <typename T>
struct Once {
  Once(const boost::asio::any_io_executor& executor, Clock& clock) : wake(executor, clock), sleeper(executor, clock) {}

  bool resume(std::optional<T> value) {
    {
      std::lock_guard guard(lock);
      if (result) return false;
      result.emplace(std::move(value));
    }
    wake.cancel();
    return true;
  }

  std::mutex lock;
  std::optional<std::optional<T>> result;
  Timer wake;     // the caller waits on it until a result is there
  Timer sleeper;  // the time limit
  boost::asio::cancellation_signal work;
};

}  // namespace detail

// The operation's value, or nothing when `limit` passes first (or when it throws, or the
// caller is cancelled). At the limit the operation is cancelled, not stopped: one that ignores
// cancellation runs on in the background and its late value is dropped.
template <typename T>
boost::asio::awaitable<std::optional<T>> firstOf(Clock& clock, Clock::duration limit,
                                                 std::function<boost::asio::awaitable<std::optional<T>>()> operation) {
  namespace asio = boost::asio;
  const auto executor = co_await asio::this_coro::executor;
  auto once = std::make_shared<detail::Once<T>>(executor, clock);
  asio::co_spawn(
      executor,
      [once, operation = std::move(operation)]() -> asio::awaitable<void> {
        std::optional<T> value;
        try {
          auto running = operation();  // GCC 12: no temporaries beside a co_await
          value = co_await std::move(running);
        } catch (...) {
          value.reset();
        }
        once->resume(std::move(value));
      },
      asio::bind_cancellation_slot(once->work.slot(), asio::detached));
  asio::co_spawn(
      executor,
      [once, limit]() -> asio::awaitable<void> {
        co_await once->sleeper.waitFor(limit);
        if (once->resume(std::nullopt)) once->work.emit(asio::cancellation_type::terminal);
      },
      asio::detached);
  if (!once->result) co_await once->wake.waitUntil(Clock::time_point::max());
  // A timer with nothing left to decide need not sleep out its time.
  once->sleeper.cancel();
  if (!once->result) {  // the caller itself was cancelled
    once->resume(std::nullopt);
    once->work.emit(asio::cancellation_type::terminal);
  }
  co_return std::move(*once->result);
}

}  // namespace velmo::AlertNotification
