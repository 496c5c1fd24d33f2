#pragma once
// The line diff of one edit-style tool call, as the phone and the menu draw it. Agents whose
// tools have other names rewrite their calls into these four shapes first.

#include "VelmoShared/Requests/RequestDiff.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::EditDiff {

// Unchanged lines shown before and after each changed line.
inline constexpr std::size_t contextLines = 2;
// Changed middles longer than this are listed whole instead of compared line by line, which
// bounds the comparison table.
inline constexpr std::size_t maxComparedLines = 1500;
// Line pairs one tool call may compare in all: the largest table of one middle. The edits of a
// MultiEdit share it, so many large edits cost no more than one; a middle that needs more
// than is left is listed whole.
inline constexpr std::size_t comparisonBudget = maxComparedLines * maxComparedLines;

// The current text of a file by the path exactly as the agent sent it; nullopt when there is
// none to show.
using FileReader = std::function<std::optional<std::string>(const std::string& path)>;

// "Edit", "MultiEdit", "Write" and "NotebookEdit".
const std::set<std::string, std::less<>>& tools();

// The diff of one tool call; nullopt for another tool or an input lacking a required key.
// `cwd` only shortens the shown path; an empty `existing` shows every Write as a new file.
std::optional<RequestDiff> make(std::string_view tool, const nlohmann::json& input, std::optional<std::string_view> cwd,
                                const FileReader& existing);

// The path without the working folder in front when it lies inside it.
std::string displayPath(std::string_view path, std::optional<std::string_view> cwd);

// Changed lines with their context; one separator line stands for each run of unchanged
// lines left out between two hunks.
std::vector<std::string> hunks(std::string_view oldText, std::string_view newText);
// The same, comparing only as many line pairs as `budget` has left and taking them from it.
std::vector<std::string> hunks(std::string_view oldText, std::string_view newText, std::size_t& budget);

// Every line of both, marked " ", "-" or "+"; on a tie the removal comes first.
std::vector<std::string> editScript(const std::vector<std::string>& oldLines, const std::vector<std::string>& newLines);
std::vector<std::string> editScript(const std::vector<std::string>& oldLines, const std::vector<std::string>& newLines,
                                    std::size_t& budget);

// Lines cut at line feeds; a final line feed ends the last line, and one carriage return is
// dropped from each line end.
std::vector<std::string> split(std::string_view text);

// The request diff of finished lines: each line cut to RequestDiff::maxLineLength characters,
// the whole capped to RequestDiff::maxLines and RequestDiff::maxBytes.
RequestDiff preview(std::string_view path, std::optional<std::string_view> cwd, bool isNewFile,
                    std::vector<std::string> lines);

}  // namespace velmo::EditDiff
