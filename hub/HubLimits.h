#pragma once
// Limits of the whole hub, shared by its routes.

#include <cstddef>
#include <cstdint>

namespace velmo::HubLimits {

// The largest request body the hook, answer, test, demo, messages, listen and MCP routes collect.
inline constexpr std::size_t maxBodyBytes = 1'048'576;
// Hook wait in seconds when the caller gives none or an unusable one.
inline constexpr std::int64_t defaultWaitSeconds = 120;
// The longest hook wait in seconds.
inline constexpr std::int64_t maxWaitSeconds = 600;

}  // namespace velmo::HubLimits
