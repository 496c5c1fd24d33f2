#pragma once
// An error as the bridge log writes it: its domain, one space and its code in decimal, never
// its message ("CKErrorDomain 9", "curl 7"). The menu matches some of these texts exactly.

#include "Platform/Time/Clock.h"

#include <exception>
#include <optional>
#include <string>

namespace velmo {

std::string errorText(const std::exception_ptr& error);
std::string errorText(const std::exception& error);

// The line of a failed hub connection: "hub unreachable: " and the error's text; for a
// connection the bridge would not use, accepted by a socket of another user (or of a user the
// kernel cannot tell), "hub on 127.0.0.1:4750 belongs to another user; not connecting" (or
// "cannot tell whose hub is on 127.0.0.1:4750; not connecting").
std::string hubFailureLine(const std::exception_ptr& error);

// The wait before the next request that a store's error asks for (the cloud's retryAfter): what
// is left of it, and whether the store sent nothing because such a wait had not passed.
struct StoreWait {
  Clock::duration left;
  bool unsent = false;
};
std::optional<StoreWait> storeWaitOf(const std::exception_ptr& error);

}  // namespace velmo
