#pragma once
// The agent's own suggestions for allowing calls like this one for good: which of them are
// usable, kept whole for the reply, and the short offer the phone shows.

#include "VelmoShared/Requests/AlwaysAllowOffer.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::AlwaysAllowRules {

// Where an agent may store a rule, from the narrowest reach to the widest.
const std::vector<std::string_view>& destinations();

struct Extraction {
  // The usable suggestions as a JSON array, each exactly as the agent sent it.
  std::string suggestions;
  AlwaysAllowOffer offer;

  bool operator==(const Extraction&) const = default;
};

// `suggestions` is the raw "permission_suggestions" value (nullptr when there is none);
// nullopt unless the agent's row offers always-allow rules and at least one suggestion is usable.
std::optional<Extraction> extract(std::string_view agent, const nlohmann::json* suggestions);

}  // namespace velmo::AlwaysAllowRules
