#pragma once
// Loopback ports for tests that start a listener of their own or the real hub.

#include <cstdint>

namespace velmo::testing {

// A port that was free a moment ago. Taken below the kernel's own range: a port from that range
// can be handed to any test's outgoing connection before the hub under test binds it.
std::uint16_t freePort();

}  // namespace velmo::testing
