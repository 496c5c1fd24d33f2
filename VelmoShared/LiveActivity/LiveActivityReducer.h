#pragma once
// Condenses the pending requests and agent conversations of one or more Macs into the one
// small state a phone's lock screen shows: which sessions wait for the user, which work, which
// have just finished, how many asks are pending, and whether the single pending ask can be
// answered from the lock screen. Pure: the time and the time zone are arguments.

#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/Conversations/Conversation.h"
#include "VelmoShared/LiveActivity/LiveActivityState.h"
#include "VelmoShared/Requests/VelmoRequest.h"

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

class TimeZone;

struct LiveActivityReducer {
  // One agent conversation of one Mac.
  struct SessionInput {
    std::string macID;
    Conversation conversation;
    bool operator==(const SessionInput&) const = default;
  };

  // One request of one Mac.
  struct RequestInput {
    std::string macID;
    VelmoRequest request;
    bool operator==(const RequestInput&) const = default;
  };

  static constexpr std::size_t maxSessions = 3;
  // Characters of a clipped text, the ellipsis included.
  static constexpr std::size_t maxTitleLength = 32;
  // How long a finished session stays on the lock screen, and a working one.
  static constexpr std::chrono::seconds quietWindow{600};
  static constexpr std::chrono::seconds maxWorking{10800};

  // The state to show, or nothing when there is nothing to show. Inputs of different Macs
  // never merge; macNames gives each Mac's display name.
  static std::optional<LiveActivityState> state(const std::vector<SessionInput>& sessions,
                                                const std::vector<RequestInput>& pending,
                                                const std::map<std::string, std::string>& macNames,
                                                Date now, const TimeZone& timeZone);
  // The same for requests all of one Mac, read where they lie: a Mac with thousands waiting is
  // not copied for it.
  static std::optional<LiveActivityState> state(const std::vector<SessionInput>& sessions, std::string_view macID,
                                                const std::vector<VelmoRequest>& pending,
                                                const std::map<std::string, std::string>& macNames,
                                                Date now, const TimeZone& timeZone);

  // Invisible characters dropped, white space runs made single spaces, trimmed, and cut to
  // maxTitleLength characters with "…".
  static std::string clip(std::string_view text);
  // A permission with hidden characters or a high risk is allowed only in the app.
  static bool allowsOnlyInTheApp(const VelmoRequest& request) noexcept;

  // A pending permission or question that has not expired by `now`: what waits for the user.
  static bool isOpen(const VelmoRequest& request, Date now) noexcept;
  // The order of open requests: by creation time, then by id.
  static bool opensBefore(const VelmoRequest& a, const VelmoRequest& b) noexcept;
};

}  // namespace velmo
