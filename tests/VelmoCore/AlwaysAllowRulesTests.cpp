/*
 * Pins down how `extract` turns an agent name and a JSON list of permission suggestions into an
 * optional result. That result has two halves: the kept suggestions as JSON text, and a short
 * offer made of a destination and one line of rules. The small builders produce the entries, and
 * most unusable ones are `good` with a single key changed through `with`. The table compares both
 * halves for each case, while the two later tests fix the exact bytes of the text and the
 * shortening of the line.
 */
#include "VelmoCore/Adapters/AlwaysAllowRules.h"

#include "tests/VelmoCore/Printers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velmo {
namespace {

using nlohmann::json;

json suggestion(std::string destination, std::vector<json> rules) {
  return {{"type", "addRules"}, {"behavior", "allow"}, {"destination", destination}, {"rules", rules}};
}
json rule(std::string tool) { return {{"toolName", tool}}; }
// The content is `json` rather than a string so that a case can also pass a number or null, which
// `extract` must refuse.
json rule(std::string tool, json content) { return {{"toolName", tool}, {"ruleContent", content}}; }
// Works on its own copy, so the shared `good` stays as it is. The key is replaced if present and
// added if not, and calls can be nested to change two keys.
json with(json object, std::string key, json value) {
  object[key] = value;
  return object;
}

const json good = suggestion("session", {rule("Bash", "npm test:*")});

TEST(AlwaysAllowRules, KeepsUsableSuggestionsWholeAndDropsTheRest) {
  struct Case {
    const char* name;
    // Matched exactly: "Claude" with a capital gets no offer, and neither does "codex".
    std::string agent;
    // A list of one is spelled `json::array(...)`, because braces around a single `json` value may
    // be taken as a copy of it instead of an array.
    json suggestions;
    std::vector<json> kept;  // empty: no offer
    AlwaysAllowOffer offer;
  } cases[] = {
      {"shell rule", "claude", json::array({good}), {good}, {"session", "npm test:*"}},
      {"rule texts by tool", "claude",
       json::array({suggestion("localSettings", {rule("Read", "src/**"), rule("WebSearch"), rule("Edit", ""), rule("terminal", "make")})}),
       {suggestion("localSettings", {rule("Read", "src/**"), rule("WebSearch"), rule("Edit", ""), rule("terminal", "make")})},
       {"localSettings", "Read(src/**), WebSearch, Edit, make"}},
      {"widest destination, rules in array order", "claude",
       {suggestion("projectSettings", {rule("Bash", "ls")}), suggestion("session", {rule("Bash", "pwd")})},
       {suggestion("projectSettings", {rule("Bash", "ls")}), suggestion("session", {rule("Bash", "pwd")})},
       {"projectSettings", "ls, pwd"}},
      {"unknown keys kept", "claude", json::array({with(with(good, "extra", {{"a/b", 1}}), "rules", json::array({with(rule("Bash", "ls"), "note", "n")}))}),
       {with(with(good, "extra", {{"a/b", 1}}), "rules", json::array({with(rule("Bash", "ls"), "note", "n")}))}, {"session", "ls"}},
      {"bad neighbours dropped", "claude",
       {with(good, "type", "removeRules"), with(good, "behavior", "deny"), with(good, "destination", "cloud"),
        with(good, "destination", 2), with(good, "rules", json::array()), with(good, "rules", rule("Bash", "x")),
        suggestion("userSettings", {rule("Bash", "ok"), "not a rule"}), suggestion("userSettings", {rule("")}),
        suggestion("userSettings", {rule("Bash", 3)}), suggestion("userSettings", {rule("Bash", nullptr)}), "text",
        suggestion("localSettings", {rule("Bash", "kept")})},
       {suggestion("localSettings", {rule("Bash", "kept")})},
       {"localSettings", "kept"}},
      {"nothing usable", "claude", json::array({with(good, "behavior", "ask")}), {}, {"", ""}},
      {"hermes", "hermes", json::array({suggestion("session", {rule("terminal", "npm run build")})}),
       {suggestion("session", {rule("terminal", "npm run build")})}, {"hermes", "npm run build"}},
      {"hermes, other tool or no command", "hermes",
       {suggestion("session", {rule("Bash", "ls")}), suggestion("session", {rule("terminal", "")}),
        suggestion("session", {rule("terminal")}), suggestion("userSettings", {rule("terminal", "make")})},
       {suggestion("userSettings", {rule("terminal", "make")})}, {"hermes", "make"}},
      {"codex", "codex", json::array({good}), {}, {"", ""}},
      {"Claude", "Claude", json::array({good}), {}, {"", ""}},
      {"not a list", "claude", good, {}, {"", ""}},
  };
  for (const auto& c : cases) {
    const auto got = AlwaysAllowRules::extract(c.agent, &c.suggestions);
    // Having nothing to keep must give no result at all, not a result with an empty list.
    if (c.kept.empty()) {
      EXPECT_EQ(got, std::nullopt) << c.name;
      continue;
    }
    // Ends the test here on failure, as the next lines dereference `got`.
    ASSERT_TRUE(got) << c.name;
    // Parsed before comparing, so key order and spacing play no part here; the order of
    // suggestions still does.
    EXPECT_EQ(json::parse(got->suggestions), json(c.kept)) << c.name;
    EXPECT_EQ(got->offer, c.offer) << c.name;
  }
  EXPECT_EQ(AlwaysAllowRules::extract("claude", nullptr), std::nullopt);
}

TEST(AlwaysAllowRules, SuggestionBytesAreSortedOneLineJSON) {
  // The added key "a" is set last but has to come out first, which shows the sorting.
  const json suggestions = json::array({with(suggestion("session", {rule("Read", "/etc/**")}), "a", 1)});
  const auto got = AlwaysAllowRules::extract("claude", &suggestions);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->suggestions,
            R"([{"a":1,"behavior":"allow","destination":"session","rules":[{"ruleContent":"/etc/**","toolName":"Read"}],"type":"addRules"}])");
}

TEST(AlwaysAllowRules, OfferRuleIsOneShortLine) {
  const std::string longCommand(100, 'x');
  const json suggestions = json::array({suggestion("session", {rule("Bash", "make\nclean"), rule("Bash", longCommand)})});
  const auto got = AlwaysAllowRules::extract("claude", &suggestions);
  ASSERT_TRUE(got);
  // The line feed becomes a blank, and the cut applies to the joined line, not to each rule: 12
  // characters of "make clean, ", 47 of the long command and the ellipsis make 60.
  EXPECT_EQ(got->offer.rule, "make clean, " + std::string(47, 'x') + "\u2026");
  // The kept suggestion still holds the full rules.
  EXPECT_EQ(json::parse(got->suggestions), suggestions);
}

}  // namespace
}  // namespace velmo
