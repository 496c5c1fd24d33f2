/*
 * Judges the text of an agent's settings without touching the disk. The JSON tests parse the text
 * anew on each call and then either follow the fixed path of events, groups and hooks or search
 * the whole tree, leaving it to HookFileLayout to recognise a command. Parts of an unexpected
 * shape are skipped, so one odd entry does not hide a good one beside it. The YAML test has no
 * parser behind it and tracks nesting by indentation.
 */
#include "VelmoMacUI/Setup/AgentStatus.h"

#include "VelmoMacUI/AgentHooks/HookFileLayout.h"
#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/Text/Text.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <utility>
#include <variant>

namespace velmo::AgentStatus {
namespace {

using nlohmann::json;

constexpr std::string_view claudeAgent = "claude";
// One day in seconds: 24 * 60 * 60.
constexpr std::int64_t listenerDay = 86400;

// A JSON file's object, or the link that its text already decides: blank is notConnected,
// anything but an object unreadable.
std::variant<json, AgentLink> settingsObject(FileText text) {
  if (!text || Text::trimmed(*text).empty()) return AgentLink::notConnected;
  auto parsed = VelmoJSON::tryParse(*text);
  if (!parsed || !parsed->is_object()) return AgentLink::unreadable;
  return std::move(*parsed);
}

// Gives null for a missing key and for a value of another type alike. The pointer leads into the
// document, so it is good only while that lives unchanged.
const std::string* stringMember(const json& object, std::string_view key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

const json* member(const json& object, std::string_view key, json::value_t type) {
  const auto found = object.find(key);
  return found != object.end() && found->type() == type ? &*found : nullptr;
}

// Matches the shape {"hooks": {"Stop": [{"hooks": [{"command": "..."}]}]}}. The event's name plays
// no part, so a hook under any event connects the agent.
AgentLink groupTest(FileText text, std::string_view agent) {
  auto document = settingsObject(text);
  if (const auto* decided = std::get_if<AgentLink>(&document)) return *decided;
  const json* events = member(std::get<json>(document), "hooks", json::value_t::object);
  if (!events) return AgentLink::notConnected;
  for (const auto& groups : *events) {
    if (!groups.is_array()) continue;
    for (const auto& group : groups) {
      const json* hooks = group.is_object() ? member(group, "hooks", json::value_t::array) : nullptr;
      if (!hooks) continue;
      for (const auto& hook : *hooks) {
        const std::string* command = hook.is_object() ? stringMember(hook, "command") : nullptr;
        if (command && HookFileLayout::isVelmoHook(*command, agent)) return AgentLink::connected;
      }
    }
  }
  return AgentLink::notConnected;
}

// Depth first: an object by its "command", then its "bash" (when `keys` has it), then its
// members; an array by its elements.
bool anywhere(const json& value, std::initializer_list<std::string_view> keys,
              bool (*recognizes)(std::string_view, std::string_view), std::string_view agent) {
  if (value.is_object()) {
    for (const std::string_view key : keys) {
      const std::string* command = stringMember(value, key);
      if (command && recognizes(*command, agent)) return true;
    }
  }
  // Needed to end the recursion: iterating over a JSON string, number or boolean yields that same
  // value once, so without this test the function would call itself forever.
  if (!value.is_object() && !value.is_array()) return false;
  for (const auto& child : value) {
    if (anywhere(child, keys, recognizes, agent)) return true;
  }
  return false;
}

// Looks for groups at any depth and adds a group's matcher before those nested in it. A group
// counts when one of its hooks is both recognised for the agent and has "--wait" in its command;
// without a string matcher it adds nothing.
void collectMatchers(const json& value, std::string_view agent, std::vector<std::string>& out) {
  if (value.is_object()) {
    const std::string* matcher = stringMember(value, "matcher");
    const json* hooks = member(value, "hooks", json::value_t::array);
    if (matcher && hooks) {
      for (const auto& hook : *hooks) {
        const std::string* command = hook.is_object() ? stringMember(hook, "command") : nullptr;
        if (command && HookFileLayout::isVelmoHook(*command, agent) && command->find("--wait") != std::string::npos) {
          out.push_back(*matcher);
          // One matcher for each group, however many of its hooks wait.
          break;
        }
      }
    }
  }
  if (!value.is_object() && !value.is_array()) return;
  for (const auto& child : value) collectMatchers(child, agent, out);
}

// A JSON number as whole seconds, the fraction cut off; held to the 64-bit range.
std::int64_t wholeSeconds(const json& number) {
  constexpr auto largest = std::numeric_limits<std::int64_t>::max();
  // Has to come before the signed test, because is_number_integer() is true of unsigned numbers as
  // well and a value above the signed maximum would then wrap.
  if (number.is_number_unsigned()) {
    const auto value = number.get<std::uint64_t>();
    return value > static_cast<std::uint64_t>(largest) ? largest : static_cast<std::int64_t>(value);
  }
  if (number.is_number_integer()) return number.get<std::int64_t>();
  const double value = std::trunc(number.get<double>());
  // Converting a double outside the 64-bit range is undefined, so both ends are caught first. 2^63
  // is just past the largest value and is held to it, while -2^63 itself still fits, hence >= here
  // and < below.
  if (value >= 0x1p63) return largest;
  if (value < -0x1p63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

bool isTrue(const json& object, std::string_view key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_boolean() && found->get<bool>();
}

// The length of the line break at `at`, 0 for none.
std::size_t lineBreakAt(std::string_view text, std::size_t at) {
  // Reads past the end give 0, so a multi-byte break cut short by the end of the text is no break
  // and needs no length test.
  const auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
  const unsigned c = byte(at);
  // Line feed, vertical tab, form feed and carriage return. A CR LF pair counts as two breaks,
  // which only adds an empty line that hermes skips. The longer forms below are the UTF-8 bytes of
  // U+0085, U+2028 and U+2029.
  if (c >= 0x0A && c <= 0x0D) return 1;
  if (c == 0xC2 && byte(at + 1) == 0x85) return 2;
  if (c == 0xE2 && byte(at + 1) == 0x80 && (byte(at + 2) == 0xA8 || byte(at + 2) == 0xA9)) return 3;
  return 0;
}

// Strips one pair of matching quotes and decodes no escapes. The size test keeps a lone quote from
// being taken for both ends of a pair.
std::string unquoted(std::string value) {
  if (value.size() > 1 && ((value.front() == '"' && value.back() == '"') || (value.front() == '\'' && value.back() == '\''))) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

}  // namespace

AgentLink claude(FileText settings) { return groupTest(settings, claudeAgent); }

AgentLink hooks(FileText text, std::string_view agent) { return groupTest(text, agent); }

AgentLink anyHook(FileText text, std::string_view agent) {
  auto document = settingsObject(text);
  if (const auto* decided = std::get_if<AgentLink>(&document)) return *decided;
  return anywhere(std::get<json>(document), {"command", "bash"}, &HookFileLayout::isVelmoHook, agent)
             ? AgentLink::connected
             : AgentLink::notConnected;
}

// Keeps a stack of the keys that enclose the current line. With "security:" at indentation 0 and
// "approval:" at 2, a "transport:" line at 4 finds exactly those two on the stack, and its value
// is compared.
AgentLink hermes(FileText config) {
  if (!config) return AgentLink::notConnected;
  struct Parent {
    std::string key;
    std::size_t indentation;
  };
  std::vector<Parent> parents;
  bool found = false;
  const std::string_view text = *config;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = start;
    while (end < text.size() && lineBreakAt(text, end) == 0) ++end;
    std::string_view line = text.substr(start, end - start);
    // Steps over the break, or one past the end after the last line, which is what ends the loop
    // since it still runs at start == size.
    start = end + (end < text.size() ? lineBreakAt(text, end) : 1);

    if (Text::trimmed(line).starts_with('#')) continue;
    // A "#" with no space before it stays part of the value.
    if (const std::size_t comment = line.find(" #"); comment != std::string_view::npos) line = line.substr(0, comment);
    const std::string content = Text::trimmed(line);
    const std::size_t colon = content.find(':');
    if (content.empty() || content.starts_with('-') || colon == std::string::npos) continue;

    std::size_t indentation = 0;
    while (indentation < line.size() && line[indentation] == ' ') ++indentation;
    const std::string key = Text::trimmed(std::string_view(content).substr(0, colon));
    const std::string value = unquoted(Text::trimmed(std::string_view(content).substr(colon + 1)));

    while (!parents.empty() && parents.back().indentation >= indentation) parents.pop_back();
    // The stack now holds only keys indented less than this line. Requiring exactly two ties the
    // match to the top-level "security", not to one nested deeper.
    if (key == "transport" && parents.size() == 2 && parents[0].key == "security" && parents[1].key == "approval") {
      // Assigned rather than only ever set to true, so the last matching line decides.
      found = value == "velmo-dassik";
    }
    // Only a key without a value can enclose the lines that follow.
    if (value.empty()) parents.push_back({key, indentation});
  }
  return found ? AgentLink::connected : AgentLink::notConnected;
}

// The first entry that passes every test decides, even if a later one has a longer timeout.
std::optional<std::int64_t> claudeListenerTimeout(FileText settings) {
  auto document = settingsObject(settings);
  if (std::holds_alternative<AgentLink>(document)) return std::nullopt;
  const json* events = member(std::get<json>(document), "hooks", json::value_t::object);
  const json* stop = events ? member(*events, "Stop", json::value_t::array) : nullptr;
  if (!stop) return std::nullopt;
  for (const auto& group : *stop) {
    const json* hooks = group.is_object() ? member(group, "hooks", json::value_t::array) : nullptr;
    if (!hooks) continue;
    for (const auto& hook : *hooks) {
      if (!hook.is_object()) continue;
      const std::string* command = stringMember(hook, "command");
      if (!command || !HookFileLayout::isVelmoListener(*command, claudeAgent)) continue;
      if (!isTrue(hook, "async") || !isTrue(hook, "asyncRewake")) continue;
      const auto timeout = hook.find("timeout");
      // A missing or non-numeric timeout gives 0, which claudeListenerIsOutdated then counts as
      // too short.
      return timeout != hook.end() && timeout->is_number() ? wholeSeconds(*timeout) : 0;
    }
  }
  return std::nullopt;
}

bool claudeHasListener(FileText settings) { return claudeListenerTimeout(settings).has_value(); }

bool claudeListenerIsOutdated(FileText settings) {
  const auto timeout = claudeListenerTimeout(settings);
  // No listener at all is not outdated; claudeHasListener tells that case apart. A timeout of 600
  // is outdated, 86400 is not.
  return timeout && *timeout < listenerDay;
}

bool hasListener(FileText text, std::string_view agent) {
  if (!text) return false;
  const auto document = VelmoJSON::tryParse(*text);
  // Parses directly instead of through settingsObject, since blank or broken text means the same
  // as no listener here.
  return document && anywhere(*document, {"command"}, &HookFileLayout::isVelmoListener, agent);
}

std::vector<std::string> velmoMatchers(FileText text, std::string_view agent) {
  std::vector<std::string> out;
  if (!text) return out;
  if (const auto document = VelmoJSON::tryParse(*text)) collectMatchers(*document, agent, out);
  return out;
}

// One differing matcher is enough, and a text without matchers is not outdated.
bool matcherIsOutdated(FileText text, std::string_view agent, std::string_view current) {
  for (const auto& matcher : velmoMatchers(text, agent)) {
    if (matcher != current) return true;
  }
  return false;
}

}  // namespace velmo::AgentStatus
