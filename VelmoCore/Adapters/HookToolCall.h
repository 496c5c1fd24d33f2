#pragma once
// How every agent adapter reads a tool call out of its hook JSON, and the two records
// through which it describes the call: its texts, and an edit in the shape EditDiff reads.
// A value of the wrong JSON type counts as absent throughout.

// Edit holds a JSON value, so the full header is needed here.
#include <nlohmann/json.hpp>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace velmo::HookToolCall {

struct Summary {
  std::string title;
  std::string detail;
  // The full shell command when the call runs one; the risk verdict is taken of it.
  std::optional<std::string> command;

  bool operator==(const Summary&) const = default;
};

struct Edit {
  // The edit tool's name in the common vocabulary ("Edit", "Write", …).
  std::string tool;
  // The edit's arguments under the keys EditDiff::make reads.
  nlohmann::json input = nlohmann::json::object();
};

using Keys = std::initializer_list<std::string_view>;

// The value of the key when it is a non-empty string, untrimmed.
std::optional<std::string> field(const nlohmann::json& object, std::string_view key);

// Over the keys in order, the first string value that is not blank; returned untrimmed.
// A null pointer or a value that is not an object is no object.
std::optional<std::string> string(const nlohmann::json* object, Keys keys);
std::optional<std::string> string(const std::optional<nlohmann::json>& object, Keys keys);

// Over the keys in order, the first string value, empty or not.
std::optional<std::string> text(const nlohmann::json* object, Keys keys);
std::optional<std::string> text(const std::optional<nlohmann::json>& object, Keys keys);

// An object as it is, or the object that a string holds as JSON text; nullopt otherwise.
std::optional<nlohmann::json> arguments(const nlohmann::json* value);

// A string as it is; an array or object as one line of JSON with sorted keys; anything
// else, or nothing, the empty text.
std::string compact(const nlohmann::json* value);

}  // namespace velmo::HookToolCall
