#pragma once
// Requests that let the user check a paired phone without a real agent: a test notification to
// acknowledge, and a demo permission card for a dangerous command whose demo answers run
// nothing. Each is aimed at one phone, named by its key id, and goes through the request store
// like any other request.

#include "VelmoShared/Requests/VelmoRequest.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace velmo {

class PairingStore;
class RequestStore;

// The body of the test and demo routes: {"keyID": text}; other keys are ignored.
struct TestNotificationRequest {
  std::string keyID;

  // Throws DecodeError when "keyID" is missing or not a text.
  static TestNotificationRequest fromJSON(const nlohmann::json& value);
};

namespace TestNotification {

inline constexpr std::string_view title = "Test notification";
inline constexpr std::chrono::seconds lifetime = VelmoRequest::testLifetime;

// "From " + the Mac's name + " to " + the phone's name.
std::string detail(std::string_view macName, std::string_view deviceName);

// A test request for the phone paired under the key id (or the one it already has pending);
// nothing when the key id is malformed or names no pairing whose key has that id.
std::optional<VelmoRequest> send(RequestStore& store, std::string_view keyID, const PairingStore& pairings,
                                 std::string_view macName);

}  // namespace TestNotification

namespace DemoRequest {

inline constexpr std::string_view agent = "claude";
inline constexpr std::string_view title = "Bash";
inline constexpr std::string_view command = "rm -rf ./build";
inline constexpr std::string_view cwd = "~/demo";
inline constexpr std::chrono::seconds lifetime = VelmoRequest::testLifetime;

// The demo card for the phone paired under the key id, with the command's risk; nothing as for
// TestNotification::send.
std::optional<VelmoRequest> send(RequestStore& store, std::string_view keyID, const PairingStore& pairings);

}  // namespace DemoRequest
}  // namespace velmo
