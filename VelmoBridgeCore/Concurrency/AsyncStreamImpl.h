/*
 * Producers append to a shared State and wake a waiting reader; next() looks at cancellation
 * first, then the buffer, then the end, and otherwise waits again. State has no lock, which is why
 * both sides must stay on one loop. Finishing leaves the buffer for the consumer, while closing
 * from the consumer's side empties it, and both lead to the termination handler.
 */
#pragma once
// The definitions of AsyncStream. Include only from the source file that instantiates it
// (template class AsyncStream<T>;).

#include "VelmoBridgeCore/Concurrency/AsyncStream.h"

#include "Platform/Time/Timer.h"

#include <boost/asio/this_coro.hpp>

#include <deque>

namespace velmo {

template <typename T>
struct AsyncStream<T>::State {
  State(const boost::asio::any_io_executor& executor, Clock& clock) : wake(executor, clock) {}

  void terminate() {
    if (terminated) return;
    terminated = true;
    // Moved out before it runs, so a handler that calls back into the stream finds it terminated
    // and cannot run twice.
    if (auto handler = std::exchange(onTermination, nullptr)) handler();
  }
  // The consumer is gone or cancelled: nothing more is taken or kept.
  void close() {
    finished = true;
    buffer.clear();
    error = nullptr;
    terminate();
  }

  std::deque<T> buffer;
  std::exception_ptr error;
  std::function<void()> onTermination;
  Timer wake;
  bool finished = false;
  bool terminated = false;
  bool reading = false;  // next() waits for an element
};

template <typename T>
bool AsyncStream<T>::Continuation::yield(T element) const {
  if (state_->finished || state_->terminated) return false;
  state_->buffer.push_back(std::move(element));
  if (state_->reading) state_->wake.cancel();
  return true;
}

template <typename T>
void AsyncStream<T>::Continuation::finish(std::exception_ptr error) const {
  // The first finish wins: a later one cannot replace the error or the end already set.
  if (state_->finished || state_->terminated) return;
  state_->finished = true;
  state_->error = std::move(error);
  if (state_->reading) state_->wake.cancel();
  state_->terminate();
}

template <typename T>
void AsyncStream<T>::Continuation::onTermination(std::function<void()> handler) const {
  if (state_->terminated) {
    if (handler) handler();
    return;
  }
  state_->onTermination = std::move(handler);
}

template <typename T>
std::pair<AsyncStream<T>, typename AsyncStream<T>::Continuation> AsyncStream<T>::make(
    const boost::asio::any_io_executor& executor, Clock& clock) {
  auto state = std::make_shared<State>(executor, clock);
  return {AsyncStream(state), Continuation(state)};
}

template <typename T>
AsyncStream<T>::AsyncStream(AsyncStream&&) noexcept = default;

template <typename T>
AsyncStream<T>& AsyncStream<T>::operator=(AsyncStream&& other) noexcept {
  if (this != &other) {
    if (state_) state_->close();
    state_ = std::move(other.state_);
  }
  return *this;
}

template <typename T>
AsyncStream<T>::~AsyncStream() {
  if (state_) state_->close();
}

template <typename T>
boost::asio::awaitable<std::optional<T>> AsyncStream<T>::next() {
  // This copy keeps the State alive across the wait, even if the stream object is moved from
  // meanwhile.
  const std::shared_ptr<State> state = state_;
  if (!state) co_return std::nullopt;
  for (;;) {
    const boost::asio::cancellation_state cancellation = co_await boost::asio::this_coro::cancellation_state;
    if (cancellation.cancelled() != boost::asio::cancellation_type::none) {
      state->close();
      co_return std::nullopt;
    }
    if (!state->buffer.empty()) {
      T element = std::move(state->buffer.front());
      state->buffer.pop_front();
      co_return element;
    }
    if (state->finished) {
      // Taken out as it is thrown, so the following call reports a plain end.
      if (state->error) std::rethrow_exception(std::exchange(state->error, nullptr));
      co_return std::nullopt;
    }
    state->reading = true;
    // The deadline is out of reach; yield() and finish() end the wait by cancelling the timer. The
    // loop then checks everything again, so waking without an element does no harm.
    co_await state->wake.waitUntil(Clock::time_point::max());
    state->reading = false;
  }
}

}  // namespace velmo
