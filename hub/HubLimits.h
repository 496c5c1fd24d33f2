#pragma once
// Limits of the whole hub, shared by its routes.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace velmo::HubLimits {

// The largest request body the hook, answer, test, demo, messages, listen and MCP routes collect.
inline constexpr std::size_t maxBodyBytes = 1'048'576;
// Hook wait in seconds when the caller gives none or an unusable one.
inline constexpr std::int64_t defaultWaitSeconds = 120;
// The longest hook wait in seconds.
inline constexpr std::int64_t maxWaitSeconds = 600;

// On the loopback listener, a request head has this long to arrive, counted from the connection
// or from the end of the previous response.
inline constexpr std::chrono::seconds requestHeadTimeout{30};
// The loopback listener's connection cap, lowered where the descriptor limit is lower: past it a
// newcomer takes the place of the connection that has waited longest for its request head.
inline constexpr std::size_t maxLoopbackConnections = 16'384;
// Descriptors kept out of the cap for the rest: the LAN listener, files, the loop's own.
inline constexpr std::size_t reservedDescriptors = 128;
inline constexpr std::size_t leastLoopbackConnections = 16;

}  // namespace velmo::HubLimits
