#pragma once
// A text of an agent's row, given the agent's display name.

#include <string>
#include <string_view>

namespace velmo {

using AgentText = std::string (*)(std::string_view name);

}  // namespace velmo
