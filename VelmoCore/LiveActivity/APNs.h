#pragma once
// The Apple Push Notification service as the live activity speaks to it.

#include <string_view>

namespace velmo::APNs {

// The request header names of a push.
namespace Header {
inline constexpr std::string_view authorization = "authorization";
inline constexpr std::string_view pushType = "apns-push-type";
inline constexpr std::string_view topic = "apns-topic";
inline constexpr std::string_view priority = "apns-priority";
inline constexpr std::string_view id = "apns-id";
inline constexpr std::string_view contentType = "content-type";
}  // namespace Header

}  // namespace velmo::APNs
