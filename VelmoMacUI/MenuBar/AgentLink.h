#pragma once
// Whether an agent's own file runs our hook command: per agent, and for all agents at once.

#include "VelmoShared/Coding/RawValue.h"

#include <map>
#include <string>
#include <string_view>

namespace velmo {

enum class AgentLink {
  connected,     // a hook command or plug-in of ours for the agent is there
  notConnected,  // none; or the file is missing, blank, or cannot be read as text
  unreadable,    // the text cannot be understood: not JSON, or not an object
};

template <>
struct RawValues<AgentLink> {
  static constexpr std::pair<AgentLink, std::string_view> table[] = {
      {AgentLink::connected, "connected"},
      {AgentLink::notConnected, "notConnected"},
      {AgentLink::unreadable, "unreadable"},
  };
};

struct AgentLinks {
  // Every agent's by its id, only those connected or unreadable: a missing id is notConnected.
  std::map<std::string, AgentLink, std::less<>> byAgent{};

  AgentLink of(std::string_view agent) const;
  bool anyConnected() const;

  bool operator==(const AgentLinks&) const = default;
};

}  // namespace velmo
