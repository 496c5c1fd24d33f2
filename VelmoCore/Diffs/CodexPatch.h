#pragma once
// Codex's multi-file patch text, read just far enough to show the request: which files it
// touches, and the diff of a patch to one file. Nothing is applied and no file is read.

#include "VelmoShared/Coding/RawValue.h"
#include "VelmoShared/Requests/RequestDiff.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::CodexPatch {

inline constexpr std::string_view tool = "apply_patch";

// One file section, its body lines as they stand in the patch, marker and all.
struct File {
  enum class Action { add, update, remove };

  Action action = Action::update;
  std::string path;
  std::vector<std::string> lines;

  bool operator==(const File&) const = default;
};

// The file sections in patch order.
std::vector<File> files(std::string_view patch);
// One line per file section, "<Action> <shown path>"; nullopt without a section.
std::optional<std::string> summary(std::string_view patch, std::optional<std::string_view> cwd);
// The diff of a patch that adds or updates exactly one file; nullopt otherwise.
std::optional<RequestDiff> diff(std::string_view patch, std::optional<std::string_view> cwd);

}  // namespace velmo::CodexPatch

namespace velmo {

// "delete" is a C++ keyword, so that case is named `remove`; its raw value stays "Delete".
template <>
struct RawValues<CodexPatch::File::Action> {
  static constexpr std::pair<CodexPatch::File::Action, std::string_view> table[] = {
      {CodexPatch::File::Action::add, "Add"},
      {CodexPatch::File::Action::update, "Update"},
      {CodexPatch::File::Action::remove, "Delete"},
  };
};

}  // namespace velmo
