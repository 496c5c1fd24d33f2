#pragma once
// Loopback ports for tests that start a listener of their own or the real hub.

#include <cstdint>

namespace velmo::testing {

// A port that was free a moment ago, and that no other test process is given until this one
// ends. Taken below the kernel's own range: a port from that range can be handed to any test's
// outgoing connection before the hub under test binds it.
std::uint16_t freePort();

// Holds the port for this process, until it ends, against the freePort() of every other process
// on the machine (suites side by side, another checkout's among them): each port stands for an
// abstract local socket, which the kernel lets one socket bind and frees with its process. False
// when another process holds it.
bool holdPort(std::uint16_t port);

}  // namespace velmo::testing
