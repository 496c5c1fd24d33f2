#pragma once
// Whether an agent's own file runs our hook command: per agent, and for all agents at once.

#include "VelmoShared/Coding/RawValue.h"

#include <map>
#include <string>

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
  AgentLink claude = AgentLink::notConnected;
  AgentLink hermes = AgentLink::notConnected;
  AgentLink codex = AgentLink::notConnected;
  AgentLink gemini = AgentLink::notConnected;
  AgentLink cursor = AgentLink::notConnected;
  AgentLink antigravity = AgentLink::notConnected;
  // The hook agents by id; a missing id is notConnected.
  std::map<std::string, AgentLink, std::less<>> others{};

  bool anyConnected() const;

  bool operator==(const AgentLinks&) const = default;
};

}  // namespace velmo
