#pragma once
// Whether a hub call that failed had sent anything: reply handling keeps only the calls that
// certainly did not reach the hub, so that trying one again cannot apply it twice.

#include <exception>

namespace velmo {

// True only for a call stopped before its request went out: no token to send, no connection
// to the hub, or a connection to a socket of another user. Any other failure may have reached
// the hub.
bool failedBeforeSending(const std::exception_ptr& error);

}  // namespace velmo
