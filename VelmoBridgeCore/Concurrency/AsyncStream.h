#pragma once
// A stream of elements from producers that never wait to one consumer on the same loop: the
// buffer has no bound, so yielding never blocks. The stream ends when a producer finishes it
// (with or without an error) and it terminates, once, when it is finished, when its consumer is
// destroyed, or when the consumer's coroutine is cancelled while it asks for the next element.
// The termination handler is how producers that run apart learn to stop.
//
// The definitions are in AsyncStreamImpl.h; the owner of each element type instantiates them
// in its own source file, so that the Asio timer stays out of the headers.

#include "Platform/Time/Clock.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace velmo {

template <typename T>
class AsyncStream {
 public:
  struct State;

  // The producers' side; copies share the stream.
  class Continuation {
   public:
    // False, and the element dropped, once the stream has finished or terminated.
    bool yield(T element) const;
    // No more elements; the consumer gets the buffered ones, then the end or the error.
    void finish(std::exception_ptr error = nullptr) const;
    // Runs once when the stream terminates; at once when it already has.
    void onTermination(std::function<void()> handler) const;

   private:
    friend class AsyncStream;
    explicit Continuation(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  // The clock only serves the consumer's wait.
  static std::pair<AsyncStream, Continuation> make(const boost::asio::any_io_executor& executor, Clock& clock);

  AsyncStream(AsyncStream&&) noexcept;
  AsyncStream& operator=(AsyncStream&&) noexcept;
  // Terminates the stream.
  ~AsyncStream();

  // The next element; nothing at the end, or when the awaiting coroutine is (or was) cancelled,
  // which terminates the stream and drops what it buffered. A stream finished with an error
  // throws it once, after the buffered elements. One reader at a time.
  boost::asio::awaitable<std::optional<T>> next();

 private:
  explicit AsyncStream(std::shared_ptr<State> state) noexcept : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace velmo
