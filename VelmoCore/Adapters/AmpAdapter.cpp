/*
 * Turns a "tool.call" hook object into a permission request, and the user's answer into the
 * reply's action. The call is first described for display; a call without a command may also be
 * rewritten as an Edit or Write, the shape from which the diff is made. Other events, and objects
 * without a tool name, are ignored. A file tool with missing texts still becomes a request, only
 * without a diff.
 */
#include "VelmoCore/Adapters/AmpAdapter.h"

#include "VelmoCore/Adapters/AdapterHelpers.h"
#include "VelmoShared/Coding/VelmoJSON.h"

#include <nlohmann/json.hpp>

namespace velmo::AmpAdapter {
namespace {

using nlohmann::json;

json denial(const VelmoAnswer& answer) {
  return {{"action", "reject-and-continue"}, {"message", Adapters::denialMessage(answer)}};
}

}  // namespace

std::optional<HookToolCall::Edit> edit(std::string_view tool, const json* input, std::optional<std::string_view> path) {
  if (!input) return std::nullopt;
  std::string file;
  // The caller's path wins over the one in the input. Without either there is no file to diff, so
  // the result is nullopt whatever the tool is.
  if (path) {
    file = *path;
  } else if (auto own = HookToolCall::string(input, {"path", "file_path"})) {
    file = std::move(*own);
  } else {
    return std::nullopt;
  }
  if (tool == "edit_file") {
    auto oldText = HookToolCall::text(input, {"old_str"});
    auto newText = HookToolCall::text(input, {"new_str"});
    // Both texts are required, since a replacement with one side missing cannot be shown as a
    // diff.
    if (!oldText || !newText) return std::nullopt;
    return HookToolCall::Edit{
        "Edit", {{"file_path", std::move(file)}, {"old_string", std::move(*oldText)}, {"new_string", std::move(*newText)}}};
  }
  if (tool == "create_file") {
    auto content = HookToolCall::text(input, {"content"});
    if (!content) return std::nullopt;
    return HookToolCall::Edit{"Write", {{"file_path", std::move(file)}, {"content", std::move(*content)}}};
  }
  return std::nullopt;
}

std::pair<HookToolCall::Summary, std::optional<HookToolCall::Edit>> summary(const json& object, std::string_view tool) {
  const auto input = HookToolCall::arguments(VelmoJSON::member(object, "input"));
  // Points into the local `input`, so it is valid only while this function runs.
  const json* inputObject = input ? &*input : nullptr;
  auto title = VelmoRequest::clip(tool);
  // A command decides the whole summary: files are not looked at and no edit is made. The detail
  // is clipped, while the command itself is handed on in full.
  if (auto command = HookToolCall::field(object, "command")) {
    auto detail = VelmoRequest::clip(*command);
    return {{std::move(title), std::move(detail), std::move(command)}, std::nullopt};
  }

  const auto paths = Adapters::nonEmptyStrings(VelmoJSON::member(object, "files"));
  std::optional<std::string> text;
  if (!paths.empty()) {
    text = Adapters::joinedWithLineFeeds(paths);
  } else {
    text = HookToolCall::string(inputObject, {"path", "file_path", "filePath"});
  }
  auto detail = VelmoRequest::clip(text ? *text : HookToolCall::compact(inputObject));
  std::optional<std::string_view> firstPath;
  // A view into `paths`, which outlives the call to edit below. With files "a.cpp" and "b.cpp" the
  // detail is built from both, but the edit is given only "a.cpp".
  if (!paths.empty()) firstPath = paths.front();
  return {{std::move(title), std::move(detail), std::nullopt}, edit(tool, inputObject, firstPath)};
}

HookEvent normalize(const json& object, std::string_view event, const EditDiff::FileReader& readFile) {
  if (event != toolCall) return HookEvent::ignored();
  auto tool = HookToolCall::field(object, "tool");
  if (!tool) return HookEvent::ignored();
  auto [described, edited] = summary(object, *tool);
  auto cwd = HookToolCall::field(object, "cwd");
  std::optional<RequestDiff> diff;
  // Made before the return statement, which moves `cwd` and the tool name away.
  if (edited) diff = EditDiff::make(edited->tool, edited->input, cwd, readFile);
  return HookEvent::permission(Adapters::toolCallPayload(HookToolCall::field(object, "session_id"), std::move(cwd),
                                                         std::move(described), std::move(*tool), std::move(diff)));
}

std::string render(const std::optional<VelmoAnswer>& answer) {
  return Adapters::allowOrDenyReply(answer, {{"action", "allow"}}, denial);
}

}  // namespace velmo::AmpAdapter
