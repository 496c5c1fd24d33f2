/*
 * Turns a tool call's input into what the phone displays. summarize picks the form by agent and
 * tool: a patch, a question with choices, a plan or a plain permission. Questions become either a
 * Call with options or AskedOnMacOnly, while the other forms end in a permission whose detail
 * usually comes from detail(). The helpers read the input without changing it and clip the texts
 * of a question's Call.
 */
#include "VelmoCore/Adapters/Summarize.h"

#include "VelmoCore/Adapters/AgentRegistry.h"
#include "VelmoCore/Diffs/CodexPatch.h"
#include "VelmoCore/Adapters/HookToolCall.h"
#include "VelmoShared/Text/Text.h"
#include "VelmoShared/Coding/VelmoJSON.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace velmo::Adapters {
namespace {

using nlohmann::json;
using Kind = VelmoRequest::Kind;

std::string clip(std::string_view text) { return VelmoRequest::clip(text); }

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) {
    // Comparing addresses, not contents, finds the first line, so repeated lines still get their
    // separator. For an empty list the body never runs and front() is not called.
    if (&line != &lines.front()) out.push_back('\n');
    out += line;
  }
  return out;
}

// The array under the key when every element of it is an object.
const json* objectArray(const json& object, std::string_view key) {
  const json* value = VelmoJSON::member(object, key);
  if (!value || !value->is_array()) return nullptr;
  // One element of another type rejects the whole array, while an empty array passes and is left
  // to the caller.
  const bool allObjects = std::all_of(value->begin(), value->end(), [](const json& e) { return e.is_object(); });
  return allObjects ? value : nullptr;
}

// Relays a question only if it is the sole one, has text, allows one answer and offers at least
// one labelled option. Otherwise the text goes out as AskedOnMacOnly.
Summary askUserQuestion(const json& input) {
  const json* list = objectArray(input, "questions");
  // Collected up front because the last return shows the texts of all the questions, joined, when
  // they cannot be answered as one.
  std::vector<std::string> texts;
  if (list) {
    for (const auto& question : *list) {
      if (auto text = HookToolCall::text(&question, {"question"})) texts.push_back(std::move(*text));
    }
  }

  if (list && list->size() == 1) {
    const json& question = list->front();
    const auto text = HookToolCall::field(question, "question");
    const json* multiSelect = VelmoJSON::member(question, "multiSelect");
    const json* options = objectArray(question, "options");
    // A missing "multiSelect", or one that is not a boolean, counts as a single-answer question.
    const bool several = multiSelect && multiSelect->is_boolean() && multiSelect->get<bool>();
    if (text && !several && options) {
      std::vector<std::string> labels, lines;
      for (const auto& option : *options) {
        const auto label = HookToolCall::field(option, "label");
        // Skipping here leaves the option out of both lists, so lines and labels stay in step.
        // Label "Yes" with description "Ship it" gives the line "Yes: Ship it" and the choice
        // "Yes".
        if (!label) continue;
        const auto description = HookToolCall::field(option, "description");
        lines.push_back(description ? *label + ": " + *description : *label);
        labels.push_back(clip(*label));
      }
      if (labels.empty()) return {Summary::AskedOnMacOnly{*text}};
      return {Summary::Call{clip(*text), clip(joined(lines)), Kind::question, std::move(labels)}};
    }
  }
  return {Summary::AskedOnMacOnly{joined(texts)}};
}

// Unlike askUserQuestion, this relays a question even when no choices remain, with an empty
// options list. Only a missing or blank question is left to the Mac.
Summary clarify(const json& input) {
  const auto question = HookToolCall::text(&input, {"question"});
  const std::string asked = question ? Text::trimmed(*question) : std::string();
  if (asked.empty()) return {Summary::AskedOnMacOnly{""}};

  std::vector<std::string> choices;
  if (const json* list = VelmoJSON::member(input, "choices"); list && list->is_array()) {
    for (const auto& choice : *list) {
      if (!choice.is_string()) continue;
      std::string trimmed = Text::trimmed(choice.get_ref<const std::string&>());
      if (!trimmed.empty()) choices.push_back(std::move(trimmed));
    }
  }

  std::string title = asked;
  const auto count = VelmoJSON::intValue(input, "count");
  // A missing index becomes 0, which fails the range test below and leaves the title plain. Index
  // 2 of count 3 appends " (2/3)".
  const auto index = VelmoJSON::intValue(input, "index").value_or(0);
  if (count && *count > 1 && index >= 1 && index <= *count) {
    title += " (" + std::to_string(index) + "/" + std::to_string(*count) + ")";
  }

  // The detail is built before the choices are clipped one by one, so it is cut once, from their
  // full text.
  std::string lines = clip(joined(choices));
  for (auto& choice : choices) choice = clip(choice);
  return {Summary::Call{clip(title), std::move(lines), Kind::question, std::move(choices)}};
}

}  // namespace

// The first of the three fields that HookToolCall::field yields wins, in the order listed. Other
// objects, and arrays, are shown as JSON; a plain string or number gives an empty detail.
std::string detail(const json* value) {
  if (!value) return {};
  if (value->is_object()) {
    for (const auto key : {"command", "file_path", "description"}) {
      if (auto text = HookToolCall::field(*value, key)) return *text;
    }
  }
  if (value->is_object() || value->is_array()) return VelmoJSON::encode(*value);
  return {};
}

Summary summarize(std::string_view agent, std::string_view tool, const json* input, std::optional<std::string_view> cwd) {
  static const json empty = json::object();
  // Input that is not an object is replaced by a shared empty one for the field lookups. detail
  // still gets the raw input, so an array shows up as JSON.
  const json& object = input && input->is_object() ? *input : empty;
  const bool asksTheUser = questionAgents().contains(agent);

  if (isPatchTool(agent, tool)) {
    std::optional<std::string> files;
    // If the command is missing or CodexPatch finds no summary, files stays empty and the general
    // detail is shown instead.
    if (const auto command = HookToolCall::text(&object, {"command"})) files = CodexPatch::summary(*command, cwd);
    return {Summary::Call{std::string(tool), clip(files ? *files : detail(input)), Kind::permission, {}}};
  }
  // From an agent outside questionAgents() this tool falls through to the plain permission at the
  // end, as "ExitPlanMode" does.
  if (tool == "AskUserQuestion" && asksTheUser) return askUserQuestion(object);
  if (isClarifyTool(agent, tool)) return clarify(object);
  if (tool == "ExitPlanMode" && asksTheUser) {
    const auto plan = HookToolCall::field(object, "plan");
    return {Summary::Call{"Plan", clip(plan ? *plan : detail(input)), Kind::permission, {}}};
  }
  return {Summary::Call{clip(tool), clip(detail(input)), Kind::permission, {}}};
}

}  // namespace velmo::Adapters
