/*
 * Turns a "PreToolUse" hook object into a permission request, and the user's answer into a
 * "decision" reply. The call's name and arguments are read from "toolCall", then summarized as a
 * shell command, as a file path with an optional edit, or as compact JSON when neither fits. An
 * edit is expressed in the Edit, Write or MultiEdit shape, from which normalize makes the diff.
 * The folder found for the call serves both that diff and the request.
 */
#include "VelmoCore/Adapters/AntigravityAdapter.h"

#include "VelmoCore/Adapters/AdapterHelpers.h"
#include "VelmoShared/Coding/VelmoJSON.h"

#include <nlohmann/json.hpp>

namespace velmo::AntigravityAdapter {
namespace {

using nlohmann::json;
using HookToolCall::Edit;

json denial(const VelmoAnswer& answer) { return {{"decision", "deny"}, {"reason", Adapters::denialMessage(answer)}}; }

// The file tools whose arguments map straight onto an Edit (old and new text) or a Write
// (new text only).
struct FileTool {
  std::string_view name;
  // Empty for a tool that only writes new text; fileEdit then builds a Write and does not look for
  // an old text.
  std::string_view oldKey;
  std::string_view newKey;
};
constexpr FileTool fileTools[] = {
    {"write_file", "", "Content"},
    {"edit_file", "Target", "Replacement"},
    {"write_to_file", "", "CodeContent"},
    {"replace_file_content", "TargetContent", "ReplacementContent"},
};

// Collects the chunks that hold both texts, in their given order, and skips the others. With three
// chunks of which one lacks "ReplacementContent", the edit has two entries. No usable chunk, or no
// array at all, gives nullopt.
std::optional<Edit> multiEdit(const json& args, const std::string& path) {
  json edits = json::array();
  if (const json* chunks = VelmoJSON::member(args, "ReplacementChunks"); chunks && chunks->is_array()) {
    for (const auto& chunk : *chunks) {
      auto oldText = HookToolCall::text(&chunk, {"TargetContent"});
      auto newText = HookToolCall::text(&chunk, {"ReplacementContent"});
      if (oldText && newText) edits.push_back({{"old_string", std::move(*oldText)}, {"new_string", std::move(*newText)}});
    }
  }
  if (edits.empty()) return std::nullopt;
  return Edit{"MultiEdit", {{"file_path", path}, {"edits", std::move(edits)}}};
}

// The edit of a file tool when its arguments hold what the tool needs, nullopt otherwise. An
// edit that is there but empty means the call shows its path without a diff.
std::optional<std::optional<Edit>> fileEdit(std::string_view tool, const json& args, const std::string& path) {
  // The result becomes the inner optional, so the outer one is set even when multiEdit finds
  // nothing: the call then shows its path without a diff rather than its raw arguments.
  if (tool == "multi_replace_file_content") return multiEdit(args, path);
  for (const auto& fileTool : fileTools) {
    if (fileTool.name != tool) continue;
    auto newText = HookToolCall::text(&args, {fileTool.newKey});
    if (!newText) return std::nullopt;
    if (fileTool.oldKey.empty()) {
      const auto append = VelmoJSON::boolValue(args, "Append");
      // Appended text is not the file's whole content, which is what a Write would make of it. The
      // outer optional is set and the inner one empty, so the path is shown alone.
      if (tool == "write_file" && append && *append) return std::optional<Edit>();
      return Edit{"Write", {{"file_path", path}, {"content", std::move(*newText)}}};
    }
    auto oldText = HookToolCall::text(&args, {fileTool.oldKey});
    if (!oldText) return std::nullopt;
    return Edit{"Edit", {{"file_path", path}, {"old_string", std::move(*oldText)}, {"new_string", std::move(*newText)}}};
  }
  return std::nullopt;
}

// The call's own folder comes first, as it is the most specific, then the hook's, then the first
// non-empty workspace path.
std::optional<std::string> folder(const json& object, const json& args) {
  if (auto found = HookToolCall::field(args, "Cwd")) return found;
  if (auto found = HookToolCall::field(object, "cwd")) return found;
  auto paths = Adapters::nonEmptyStrings(VelmoJSON::member(object, "workspacePaths"));
  if (paths.empty()) return std::nullopt;
  return std::move(paths.front());
}

}  // namespace

std::string withEventName(std::string_view event, std::string_view hookJSON) {
  return Adapters::withMissingKey(hookJSON, "hook_event_name", event);
}

std::string compact(const json& object) { return HookToolCall::compact(&object); }

Summary summarize(std::string_view tool, const json& args) {
  // A "run_command" call without a usable "CommandLine" goes straight to the compact JSON below;
  // its arguments are not searched for a path.
  if (tool == "run_command") {
    if (auto command = HookToolCall::string(&args, {"CommandLine"})) return {*command, command, std::nullopt};
  } else {
    auto path = HookToolCall::field(args, "TargetFile");
    if (!path) path = HookToolCall::field(args, "Path");
    if (path) {
      // Tests the outer optional only. A "replace_file_content" call without "ReplacementContent"
      // leaves it empty, so the detail is the compact JSON of the arguments and not the path.
      if (auto edit = fileEdit(tool, args, *path)) return {std::move(*path), std::nullopt, std::move(*edit)};
    }
  }
  return {compact(args), std::nullopt, std::nullopt};
}

std::optional<std::string> session(const json& object) { return HookToolCall::field(object, "conversationId"); }

HookEvent normalize(const json& object, std::string_view event, const EditDiff::FileReader& readFile) {
  if (event != preToolUse) return HookEvent::ignored();
  const json* call = VelmoJSON::member(object, "toolCall");
  if (!call || !call->is_object()) return HookEvent::ignored();
  auto name = HookToolCall::field(*call, "name");
  if (!name) return HookEvent::ignored();

  const json* given = VelmoJSON::member(*call, "args");
  // Missing or malformed arguments become an empty object, so the call is still relayed as a
  // request instead of being ignored.
  const json args = given && given->is_object() ? *given : json::object();
  auto cwd = folder(object, args);
  auto summary = summarize(*name, args);

  std::optional<RequestDiff> diff;
  if (summary.edit) diff = EditDiff::make(summary.edit->tool, summary.edit->input, cwd, readFile);
  // Only the displayed texts are clipped; the command moves on in full. The diff above has to be
  // made first, because the folder is moved away below.
  HookToolCall::Summary described{VelmoRequest::clip(*name), VelmoRequest::clip(summary.detail),
                                  std::move(summary.command)};
  return HookEvent::permission(Adapters::toolCallPayload(session(object), std::move(cwd), std::move(described),
                                                         std::move(*name), std::move(diff)));
}

std::string render(const std::optional<VelmoAnswer>& answer) {
  return Adapters::allowOrDenyReply(answer, {{"decision", "auto_approve"}}, denial);
}

}  // namespace velmo::AntigravityAdapter
