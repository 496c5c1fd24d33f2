#pragma once
// Stand-in for Adapters::hookOutput until the adapters' dispatch is merged; removed then.

#include <optional>
#include <string>
#include <string_view>

namespace velmo::Adapters {

std::optional<std::string> hookOutput(std::string_view agent, std::string_view hookJSON,
                                      const std::optional<std::string_view>& hubReply);

}  // namespace velmo::Adapters
