#pragma once
// The agent's own offer to allow calls like this one from now on.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

struct AlwaysAllowOffer {
  // Known scopes; any other text is carried unchanged.
  struct Scope {
    static constexpr std::string_view session = "session";
    static constexpr std::string_view localSettings = "localSettings";
    static constexpr std::string_view projectSettings = "projectSettings";
    static constexpr std::string_view userSettings = "userSettings";
    static constexpr std::string_view hermes = "hermes";
    static const std::vector<std::string_view>& all();
  };

  static constexpr std::size_t maxRuleLength = 60;

  std::string scope;
  std::string rule;

  // The rule becomes one line of at most 60 characters.
  AlwaysAllowOffer(std::string_view scope, std::string_view rule);

  nlohmann::json toJSON() const;
  // Lenient: fails only when the value is not an object.
  static AlwaysAllowOffer fromJSON(const nlohmann::json& value);

  bool operator==(const AlwaysAllowOffer&) const = default;
};

}  // namespace velmo
