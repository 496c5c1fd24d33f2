/*
 * Filters the permission suggestions an agent sent down to the usable ones and builds the offer
 * shown for them. Extraction starts from the agent's registry row, which may rule out any offer,
 * then checks each suggestion's type, behavior, destination and rules. A suggestion that passes is
 * kept whole as JSON while its rules are turned into text, so the offer describes the same rules
 * as the JSON. The order of the destinations matters: a position in that list serves as the
 * measure of how wide a scope is.
 */
#include "VelmoCore/Adapters/AlwaysAllowRules.h"

#include "VelmoCore/Adapters/AgentRegistry.h"
#include "VelmoCore/Risk/RiskClassifier.h"
#include "VelmoShared/Coding/VelmoJSON.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iterator>

namespace velmo::AlwaysAllowRules {
namespace {

using nlohmann::json;

bool isString(const json& object, std::string_view key, std::string_view value) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() && found->get_ref<const std::string&>() == value;
}

using Offers = Adapters::Agent::AlwaysAllow;

// The rule's display text, or nullopt when the rule makes its suggestion unusable.
std::optional<std::string> ruleText(Offers offers, const json& rule) {
  if (!rule.is_object()) return std::nullopt;
  const auto tool = rule.find("toolName");
  if (tool == rule.end() || !tool->is_string() || tool->get_ref<const std::string&>().empty()) return std::nullopt;
  const std::string& toolName = tool->get_ref<const std::string&>();

  std::string content;
  if (const auto found = rule.find("ruleContent"); found != rule.end()) {
    // Present means a string, null included.
    if (!found->is_string()) return std::nullopt;
    content = found->get<std::string>();
  }
  // Terminal rules need content as well as the tool name, so an offer of this kind cannot cover
  // the terminal tool as a whole.
  if (offers == Offers::terminalRules && (toolName != "terminal" || content.empty())) return std::nullopt;

  // For example, tool "Read" with content "src/x" shows as "Read(src/x)", and with no content as
  // "Read". For a command tool the content is the command and is shown alone.
  if (content.empty()) return toolName;
  if (RiskClassifier::commandTools().contains(toolName)) return content;
  return toolName + "(" + content + ")";
}

}  // namespace

const std::vector<std::string_view>& destinations() {
  // Narrowest first: extract compares positions in this list, so reordering it changes which scope
  // counts as the widest.
  static const std::vector<std::string_view> places = {AlwaysAllowOffer::Scope::session, AlwaysAllowOffer::Scope::localSettings,
                                                       AlwaysAllowOffer::Scope::projectSettings,
                                                       AlwaysAllowOffer::Scope::userSettings};
  return places;
}

std::optional<Extraction> extract(std::string_view agent, const json* suggestions) {
  const Adapters::Agent* row = Adapters::agent(agent);
  const Offers offers = row ? row->alwaysAllow : Offers::none;
  if (offers == Offers::none) return std::nullopt;
  if (!suggestions || !suggestions->is_array()) return std::nullopt;

  json kept = json::array();
  std::vector<std::string> texts;
  // A position in destinations(), with -1 until something is kept. Each kept suggestion raises it
  // to 0 or more, so the cast to an unsigned index below is reached only with a real position.
  std::ptrdiff_t widest = -1;
  for (const auto& suggestion : *suggestions) {
    if (!suggestion.is_object()) continue;
    if (!isString(suggestion, "type", "addRules") || !isString(suggestion, "behavior", "allow")) continue;
    const auto destination = suggestion.find("destination");
    if (destination == suggestion.end() || !destination->is_string()) continue;
    const auto& places = destinations();
    const auto place = std::find(places.begin(), places.end(), destination->get_ref<const std::string&>());
    if (place == places.end()) continue;
    const auto rules = suggestion.find("rules");
    // An empty list must stop here: it would pass the size comparison below as 0 == 0 and be kept
    // without any text.
    if (rules == suggestion.end() || !rules->is_array() || rules->empty()) continue;

    // One unusable rule drops its whole suggestion.
    std::vector<std::string> own;
    for (const auto& rule : *rules) {
      auto text = ruleText(offers, rule);
      if (!text) break;
      own.push_back(std::move(*text));
    }
    // The loop stops at the first unusable rule, which leaves fewer texts than rules. The texts
    // stay in a list of their own until this check, so a dropped suggestion adds nothing to the
    // offer.
    if (own.size() != rules->size()) continue;

    kept.push_back(suggestion);
    std::move(own.begin(), own.end(), std::back_inserter(texts));
    // One offer stands for all kept suggestions, so it names the widest reach: local settings (1)
    // and user settings (3) give 3.
    widest = std::max(widest, place - places.begin());
  }
  if (kept.empty()) return std::nullopt;

  std::string rule;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) rule += ", ";
    rule += texts[i];
  }
  // Terminal rules carry their own scope whatever the destinations were, though each suggestion
  // still had to name a known destination to be kept.
  const std::string_view scope =
      offers == Offers::terminalRules ? AlwaysAllowOffer::Scope::hermes : destinations()[static_cast<std::size_t>(widest)];
  return Extraction{VelmoJSON::encode(kept), AlwaysAllowOffer(scope, rule)};
}

}  // namespace velmo::AlwaysAllowRules
