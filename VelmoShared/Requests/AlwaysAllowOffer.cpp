/*
 * Carries an offer's scope and rule to and from JSON. Decoding goes through the public
 * constructor, so a received rule is clipped like a local one, while the scope is kept as given,
 * known or not.
 */
#include "VelmoShared/Requests/AlwaysAllowOffer.h"

#include "VelmoShared/Requests/CommandRisk.h"
#include "VelmoShared/Coding/VelmoJSON.h"

#include <nlohmann/json.hpp>

namespace velmo {

const std::vector<std::string_view>& AlwaysAllowOffer::Scope::all() {
  static const std::vector<std::string_view> scopes = {session, localSettings, projectSettings, userSettings, hermes};
  return scopes;
}

// The rule is normalised exactly as a risk argument is.
AlwaysAllowOffer::AlwaysAllowOffer(std::string_view scope, std::string_view rule)
    : scope(scope), rule(CommandRisk::clip(rule)) {}

nlohmann::json AlwaysAllowOffer::toJSON() const { return nlohmann::json{{"scope", scope}, {"rule", rule}}; }

AlwaysAllowOffer AlwaysAllowOffer::fromJSON(const nlohmann::json& value) {
  VelmoJSON::requireObject(value, "alwaysAllow");
  // A member that yields no text becomes an empty string instead of an error.
  return AlwaysAllowOffer(VelmoJSON::stringValue(value, "scope").value_or(""),
                          VelmoJSON::stringValue(value, "rule").value_or(""));
}

}  // namespace velmo
