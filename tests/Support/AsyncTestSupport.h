#pragma once
// Coroutines on a loop that the test turns by hand: start() awaitables, move a ManualClock,
// settle(), then look at what finished. Nothing here sleeps.

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace velmo::testing {

namespace detail {
template <typename T>
struct SpawnedState {
  boost::asio::cancellation_signal signal;
  bool done = false;
  std::exception_ptr error;
  std::optional<T> value;
};
struct Nothing {};
}  // namespace detail

// One started coroutine: whether it finished, its result or exception, and a way to cancel it
// the way a server cancels a handler whose client went away.
template <typename T>
class Spawned {
  using Value = std::conditional_t<std::is_void_v<T>, detail::Nothing, T>;

 public:
  explicit Spawned(std::shared_ptr<detail::SpawnedState<Value>> state) : state_(std::move(state)) {}

  bool done() const noexcept { return state_->done; }
  bool failed() const noexcept { return state_->done && state_->error; }
  // The result; throws when the coroutine has not finished, rethrows what it threw.
  const Value& value() const {
    if (!state_->done) throw std::logic_error("the coroutine has not finished");
    if (state_->error) std::rethrow_exception(state_->error);
    return *state_->value;
  }
  void cancel(boost::asio::cancellation_type type = boost::asio::cancellation_type::terminal) {
    state_->signal.emit(type);
  }

 private:
  std::shared_ptr<detail::SpawnedState<Value>> state_;
};

class Loop {
 public:
  boost::asio::io_context io;

  boost::asio::any_io_executor executor() { return io.get_executor(); }

  template <typename T>
  Spawned<T> start(boost::asio::awaitable<T> task) {
    using Value = std::conditional_t<std::is_void_v<T>, detail::Nothing, T>;
    auto state = std::make_shared<detail::SpawnedState<Value>>();
    auto slot = state->signal.slot();
    if constexpr (std::is_void_v<T>) {
      boost::asio::co_spawn(io, std::move(task),
                            boost::asio::bind_cancellation_slot(slot, [state](std::exception_ptr error) {
                              state->done = true;
                              state->error = error;
                              state->value.emplace();
                            }));
    } else {
      boost::asio::co_spawn(io, std::move(task),
                            boost::asio::bind_cancellation_slot(slot, [state](std::exception_ptr error, T value) {
                              state->done = true;
                              state->error = error;
                              if (!error) state->value.emplace(std::move(value));
                            }));
    }
    settle();
    return Spawned<T>(state);
  }

  // Runs every handler that is ready, and the ones they make ready, until none is left.
  void settle() {
    do {
      io.restart();
    } while (io.poll() > 0);
  }
};

}  // namespace velmo::testing
