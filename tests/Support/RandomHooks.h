#pragma once
// Random hook JSON built from the keys, events, tools and values the adapters read, so that
// random objects reach past an adapter's first checks; and random answers from the phone.

#include "VelmoShared/Requests/VelmoRequest.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::testing {

class RandomHooks {
 public:
  explicit RandomHooks(std::uint32_t seed) : random_(seed) {}

  // Keys of the hook objects of every agent.
  static const std::vector<std::string>& keys() {
    static const std::vector<std::string> all = {
        "hook_event_name", "session_id", "sessionId", "sessionID", "conversation_id", "conversationId", "cwd",
        "workspace_roots", "workspacePaths", "transcript_path", "tool_name", "toolName", "tool", "tool_input",
        "toolInput", "toolArgs", "tool_args", "input", "toolCall", "name", "args", "mcp_server_name", "permission",
        "type", "patterns", "pattern", "title", "paths", "files", "action", "resources", "metadata", "command",
        "CommandLine", "Cwd", "file_path", "filePath", "filepath", "path", "Path", "TargetFile", "content", "Content",
        "Append", "CodeContent", "old_string", "new_string", "old_str", "new_str", "Target", "Replacement",
        "TargetContent", "ReplacementContent", "ReplacementChunks", "questions", "question", "options", "label",
        "plan", "permission_suggestions", "last_assistant_message", "message", "details"};
    return all;
  }
  // The keys a tool's input is read from.
  static const std::vector<std::string>& inputKeys() {
    static const std::vector<std::string> all = {"command",     "file_path", "path",    "content", "old_string",
                                                 "new_string", "questions", "question", "options", "label", "plan"};
    return all;
  }
  static const std::vector<std::string>& events() {
    static const std::vector<std::string> all = {
        "PermissionRequest",    "Notification",        "Stop",           "PostToolUse",      "SessionEnd",
        "UserPromptSubmit",     "PreToolUse",          "preToolUse",     "beforeShellExecution",
        "beforeMCPExecution",   "stop",                "sessionEnd",     "permission.asked", "permission.replied",
        "tool.call",            "permission.evaluate", "other"};
    return all;
  }
  static const std::vector<std::string>& tools() {
    static const std::vector<std::string> all = {
        "Bash",       "Write",         "Edit",         "apply_patch",   "AskUserQuestion",      "ExitPlanMode",
        "clarify",    "bash",          "Execute",      "run_terminal_command", "run_shell_command", "shell",
        "exec",       "execute_bash",  "edit_file",    "create_file",   "run_command",          "write_file",
        "write_to_file", "replace_file_content", "multi_replace_file_content"};
    return all;
  }
  // Texts of every kind: commands, paths, Markdown, patches, hidden characters, JSON in a string.
  static const std::vector<std::string>& texts() {
    static const std::vector<std::string> all = {
        "", " ", "\n\t", "ls -la", "rm -rf /", "/w/a.txt", "/w/a.c", "/w/old.txt", "a/b", "**x** `y` [z](u)",
        "*** Begin Patch\n*** Add File: a\n+x\n*** End Patch", "\u202E\u200B", "x\u202Ey", "z\u200Bw", "caf\u00e9",
        "\u0430pple", "{\"command\":\"ls\"}", "[1,2]", "42", "{broken", "a\nb\nc\n", std::string(5000, 'x')};
    return all;
  }

  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }
  template <class List>
  const auto& pick(const List& list) {
    return *std::next(std::begin(list), static_cast<std::ptrdiff_t>(below(std::size(list))));
  }

  std::string event() { return pick(events()); }
  std::string tool() { return pick(tools()); }
  std::string text() { return pick(texts()); }

  // Any JSON value, shallower as it goes deeper.
  nlohmann::json value(int depth) {
    switch (below(depth > 2 ? 6 : 9)) {
      case 0:
        return nullptr;
      case 1:
        return below(2) == 0;
      case 2:
        return static_cast<std::int64_t>(below(2000)) - 1000;
      case 3:
        return 0.5;
      case 4:
        return below(2) == 0 ? text() : (below(2) == 0 ? event() : tool());
      case 5:
        return bytes(below(40));
      case 6:
        return object(depth + 1);
      default: {
        nlohmann::json list = nlohmann::json::array();
        for (std::size_t i = below(4); i > 0; --i) list.push_back(value(depth + 1));
        return list;
      }
    }
  }

  // An object of up to seven random keys.
  nlohmann::json object(int depth) {
    nlohmann::json out = nlohmann::json::object();
    for (std::size_t i = below(8); i > 0; --i) out[pick(keys())] = value(depth);
    return out;
  }

  // A hook-like object: usually an event, a tool and its input under the agents' own keys.
  nlohmann::json hook() {
    nlohmann::json out = nlohmann::json::object();
    const auto one = [&](std::initializer_list<const char*> names) { return std::string(pick(names)); };
    if (below(5) != 0) out["hook_event_name"] = event();
    if (below(4) != 0) out[one({"tool_name", "toolName"})] = tool();
    if (below(4) != 0) out[one({"tool_input", "toolInput", "toolArgs"})] = below(4) != 0 ? input() : value(1);
    if (below(2) != 0) out[one({"session_id", "sessionId", "conversation_id"})] = one({"s", "", "t1"});
    for (std::size_t i = below(4); i > 0; --i) out[pick(keys())] = value(1);
    return out;
  }

  // A tool's input: one to four of the keys inputs are read from.
  nlohmann::json input() {
    nlohmann::json out = nlohmann::json::object();
    for (std::size_t i = 1 + below(4); i > 0; --i) out[pick(inputKeys())] = below(3) != 0 ? nlohmann::json(text()) : value(2);
    return out;
  }

  // The hook with a few of its values replaced or dropped, at any depth.
  nlohmann::json mutated(nlohmann::json hook) {
    for (std::size_t i = 1 + below(3); i > 0; --i) {
      nlohmann::json* node = &hook;
      while ((node->is_object() || node->is_array()) && !node->empty() && below(3) != 0) {
        auto child = node->begin();
        std::advance(child, static_cast<std::ptrdiff_t>(below(node->size())));
        if (!(child->is_object() || child->is_array()) || child->empty()) {
          if (below(3) == 0 && node->is_object()) {
            node->erase(child);
          } else {
            *child = value(2);
          }
          break;
        }
        node = &*child;
      }
    }
    return hook;
  }

  // Any bytes, not always valid UTF-8.
  std::string bytes(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<char>(below(256)));
    return out;
  }

  // No answer, or one with any decision, text and note.
  std::optional<VelmoAnswer> answer() {
    if (below(5) == 0) return std::nullopt;
    VelmoAnswer a;
    if (below(6) != 0) a.decision = static_cast<VelmoAnswer::Decision>(below(6));
    if (below(2) == 0) a.text = text();
    if (below(2) == 0) a.note = text();
    return a;
  }

 private:
  std::mt19937 random_;
};

}  // namespace velmo::testing
