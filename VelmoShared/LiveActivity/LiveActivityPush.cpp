/*
 * Turns a kind into a push's event and priority, and rebuilds the kind from those two fields, so a
 * push stores no kind.
 */
#include "VelmoShared/LiveActivity/LiveActivityPush.h"

namespace velmo {

LiveActivityPush::LiveActivityPush(const LiveActivityPushKind& kind, std::string deviceToken,
                                   std::vector<std::uint8_t> payload)
    : LiveActivityPush(kind.event(), std::move(deviceToken), kind.priority(), std::move(payload)) {}

LiveActivityPushKind LiveActivityPush::kind() const { return LiveActivityPushKind(event, priority); }

}  // namespace velmo
