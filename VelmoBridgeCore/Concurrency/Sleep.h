#pragma once
// The waits a loop over the hub awaits (the bridge's and the app model's alike), injected so
// that tests move a clock instead of sleeping.

#include "Platform/Time/Clock.h"

#include <boost/asio/awaitable.hpp>

#include <functional>

namespace velmo {

// A wait that gives false when it failed: its coroutine was cancelled.
using Sleep = std::function<boost::asio::awaitable<bool>(Clock::duration)>;

// A wait on the clock's boot timeline that fails when its coroutine is cancelled.
Sleep clockSleep(Clock& clock);

}  // namespace velmo
