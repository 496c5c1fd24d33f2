/*
 * Shared steps for adapters that turn a tool's hook JSON into events and answers into reply text.
 * An adapter supplies a describe function, which makes a title and detail from a tool call; both
 * the permission request and the closure after a tool run are built from it. Input that lacks a
 * needed field gives an ignored event or no closure instead of an error.
 */
#include "VelmoCore/Adapters/AdapterHelpers.h"

#include "VelmoCore/Diffs/HiddenCharacters.h"
#include "VelmoCore/Risk/RiskClassifier.h"
#include "VelmoShared/Text/Text.h"
#include "VelmoShared/Coding/VelmoJSON.h"

#include <nlohmann/json.hpp>

namespace velmo::Adapters {
namespace {

using nlohmann::json;

// A null pointer or a value that is no array gives an empty list, and elements that are not
// strings are dropped. The order of the rest is kept.
template <typename Keep>
std::vector<std::string> strings(const json* array, Keep keep) {
  std::vector<std::string> out;
  if (!array || !array->is_array()) return out;
  for (const auto& element : *array) {
    if (!element.is_string()) continue;
    const auto& text = element.get_ref<const std::string&>();
    if (keep(text)) out.push_back(text);
  }
  return out;
}

}  // namespace

HookPayload toolCallPayload(std::optional<std::string> session, std::optional<std::string> cwd,
                            HookToolCall::Summary summary, std::string tool, std::optional<RequestDiff> diff) {
  // The scan has to run before `summary.detail` is moved into the payload below.
  auto disguised = HiddenCharacters::scan(summary.detail);
  std::optional<CommandRisk> risk;
  std::optional<std::string> toolInput;
  // Only a summary with a command gets a risk and a tool input; otherwise both stay absent. The
  // risk takes in the scan of the detail as well as the classified command. For the command ls,
  // the tool input is a JSON object whose one key, "command", holds "ls".
  if (summary.command) {
    risk = HiddenCharacters::risk(RiskClassifier::classify(*summary.command), disguised);
    toolInput = VelmoJSON::encode(json{{"command", *summary.command}});
  }
  return HookPayload{.session = std::move(session),
                     .cwd = std::move(cwd),
                     .title = std::move(summary.title),
                     .detail = std::move(summary.detail),
                     .tool = std::move(tool),
                     .toolInput = std::move(toolInput),
                     .diff = std::move(diff),
                     .risk = std::move(risk),
                     .disguised = std::move(disguised)};
}

std::string allowOrDenyReply(const std::optional<VelmoAnswer>& answer, const json& allowReply,
                             json (*denyReply)(const VelmoAnswer&)) {
  // No answer, or one without a decision, is neither allow nor deny and gets the same reply as any
  // other decision. `denyReply` runs only for a denial and receives the whole answer.
  if (!answer || !answer->decision) return std::string(emptyObject);
  switch (*answer->decision) {
    case VelmoAnswer::Decision::allow:
      return reply(allowReply);
    case VelmoAnswer::Decision::deny:
      return reply(denyReply(*answer));
    default:
      return std::string(emptyObject);
  }
}

HookEvent toolNamePermission(const json& object, Describe describe) {
  auto tool = HookToolCall::field(object, "tool_name");
  if (!tool) return HookEvent::ignored();
  // Describes the call while `tool` still holds the name; it is moved into the payload afterwards.
  auto described = describe(object, *tool);
  return HookEvent::permission(toolCallPayload(HookToolCall::field(object, "session_id"),
                                               HookToolCall::field(object, "cwd"), std::move(described),
                                               std::move(*tool)));
}

std::optional<Closure> toolRunClosure(const json& object, std::string_view event,
                                      const std::set<std::string, std::less<>>& closingEvents,
                                      Describe describe) {
  auto session = HookToolCall::field(object, "session_id");
  if (!session) return std::nullopt;
  // Tested before `closingEvents`, so listing "PostToolUse" there changes nothing. This event
  // closes one call, named by its title and detail, while a closing event carries the session
  // alone.
  if (event == "PostToolUse") {
    const auto tool = HookToolCall::field(object, "tool_name");
    if (!tool) return std::nullopt;
    auto call = describe(object, *tool);
    return Closure{std::move(*session), Closure::ToolCall{std::move(call.title), std::move(call.detail)}};
  }
  if (closingEvents.contains(event)) return Closure{std::move(*session), std::nullopt};
  return std::nullopt;
}

std::vector<std::string> nonEmptyStrings(const json* array) {
  return strings(array, [](const std::string& text) { return !text.empty(); });
}

// Trimming only decides whether an element stays; the text returned keeps its surrounding blanks.
std::vector<std::string> nonBlankStrings(const json* array) {
  return strings(array, [](const std::string& text) { return !Text::trimmed(text).empty(); });
}

// "a" and "b" give "a\nb": no line feed at the end, and an empty list gives an empty string.
std::string joinedWithLineFeeds(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

std::string withMissingKey(std::string_view hookJSON, std::string_view key, std::string_view value) {
  auto object = VelmoJSON::tryParse(hookJSON);
  // Text that does not parse, is not an object or already has the key, even with a null value,
  // comes back unchanged. Otherwise the whole object is encoded anew, so its layout may differ
  // from the input.
  if (!object || !object->is_object() || object->contains(key)) return std::string(hookJSON);
  (*object)[std::string(key)] = std::string(value);
  return VelmoJSON::encode(*object);
}

}  // namespace velmo::Adapters
