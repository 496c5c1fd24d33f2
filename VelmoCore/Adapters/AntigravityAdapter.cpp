#include "VelmoCore/Adapters/AntigravityAdapter.h"

#include "VelmoCore/Adapters/AdapterHelpers.h"
#include "VelmoShared/VelmoJSON.h"

#include <nlohmann/json.hpp>

namespace velmo::AntigravityAdapter {
namespace {

using nlohmann::json;
using HookToolCall::Edit;

json denial(const VelmoAnswer& answer) { return {{"decision", "deny"}, {"reason", Adapters::denialMessage(answer)}}; }

std::optional<std::string> text(const json& args, std::string_view key) { return HookToolCall::text(&args, {key}); }

Edit replacement(const std::string& path, std::string oldText, std::string newText) {
  return {"Edit", {{"file_path", path}, {"old_string", std::move(oldText)}, {"new_string", std::move(newText)}}};
}

Edit write(const std::string& path, std::string content) {
  return {"Write", {{"file_path", path}, {"content", std::move(content)}}};
}

// The edit of a file tool, when its arguments have what the tool needs; nullopt for a row
// that cannot be completed. An edit that is present but empty means "the path, no diff".
std::optional<std::optional<Edit>> fileEdit(std::string_view tool, const json& args, const std::string& path) {
  if (tool == "write_file") {
    auto content = text(args, "Content");
    if (!content) return std::nullopt;
    const auto append = VelmoJSON::boolValue(args, "Append");
    if (append && *append) return std::optional<Edit>();
    return write(path, std::move(*content));
  }
  if (tool == "edit_file") {
    auto target = text(args, "Target");
    auto replacementText = text(args, "Replacement");
    if (!target || !replacementText) return std::nullopt;
    return replacement(path, std::move(*target), std::move(*replacementText));
  }
  if (tool == "write_to_file") {
    auto content = text(args, "CodeContent");
    if (!content) return std::nullopt;
    return write(path, std::move(*content));
  }
  if (tool == "replace_file_content") {
    auto target = text(args, "TargetContent");
    auto replacementText = text(args, "ReplacementContent");
    if (!target || !replacementText) return std::nullopt;
    return replacement(path, std::move(*target), std::move(*replacementText));
  }
  if (tool == "multi_replace_file_content") {
    json edits = json::array();
    if (const json* chunks = VelmoJSON::member(args, "ReplacementChunks"); chunks && chunks->is_array()) {
      for (const auto& chunk : *chunks) {
        auto target = HookToolCall::text(&chunk, {"TargetContent"});
        auto replacementText = HookToolCall::text(&chunk, {"ReplacementContent"});
        if (target && replacementText) {
          edits.push_back({{"old_string", std::move(*target)}, {"new_string", std::move(*replacementText)}});
        }
      }
    }
    if (edits.empty()) return std::optional<Edit>();
    return Edit{"MultiEdit", {{"file_path", path}, {"edits", std::move(edits)}}};
  }
  return std::nullopt;
}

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
  if (tool == "run_command") {
    if (auto command = HookToolCall::string(&args, {"CommandLine"})) return {*command, command, std::nullopt};
  } else {
    auto path = HookToolCall::field(args, "TargetFile");
    if (!path) path = HookToolCall::field(args, "Path");
    if (path) {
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
  const json args = given && given->is_object() ? *given : json::object();
  auto cwd = folder(object, args);
  auto summary = summarize(*name, args);

  std::optional<RequestDiff> diff;
  if (summary.edit) diff = EditDiff::make(summary.edit->tool, summary.edit->input, cwd, readFile);
  HookToolCall::Summary described{VelmoRequest::clip(*name), VelmoRequest::clip(summary.detail),
                                  std::move(summary.command)};
  return HookEvent::permission(Adapters::toolCallPayload(session(object), std::move(cwd), std::move(described),
                                                         std::move(*name), std::move(diff)));
}

std::string render(const std::optional<VelmoAnswer>& answer) {
  return Adapters::allowOrDenyReply(answer, {{"decision", "auto_approve"}}, denial);
}

}  // namespace velmo::AntigravityAdapter
