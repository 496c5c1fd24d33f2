#pragma once
// The fixed settings of the app's HTTPS update channel. The update server's host and the
// public key the app trusts are settings of the build (VELMO_UPDATE_HOST and
// VELMO_UPDATE_PUBLIC_KEY); a build without them has no HTTPS channel.

#include <chrono>
#include <optional>
#include <string>

namespace velmo::UpdateConfig {

// "https://<host>/updates/latest.json"; none when the build names no host.
std::optional<std::string> manifestURL();
// The Ed25519 public key in standard base64 of its 32 bytes, 44 characters; none when the
// build names none.
std::optional<std::string> updatePublicKey();
// The shortest time between two checks of the channel that nobody asked for.
inline constexpr std::chrono::duration<double> checkInterval{21600};

}  // namespace velmo::UpdateConfig
