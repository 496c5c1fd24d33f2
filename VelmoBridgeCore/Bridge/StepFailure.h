#pragma once
// The bridge's steps never throw towards the loop: a store or hub call is awaited through
// this, and its failure is counted and logged by the step.

#include <boost/asio/awaitable.hpp>

#include <exception>

namespace velmo {

// Awaits the call; what it threw, or none when it succeeded.
inline boost::asio::awaitable<std::exception_ptr> failureOf(boost::asio::awaitable<void> call) {
  std::exception_ptr failure;
  try {
    co_await std::move(call);
  } catch (...) {
    failure = std::current_exception();
  }
  co_return failure;
}

}  // namespace velmo
