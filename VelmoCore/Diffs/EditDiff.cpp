/*
 * Turns the JSON input of an edit-style tool call into marked diff lines. `make` picks the texts
 * by tool name. Where old text is at hand, `hunks` splits both sides, has `editScript` mark each
 * line, and keeps only the changes and their context; `preview` then clips and caps the result.
 * The comparison budget travels by reference down to `editScript`, which subtracts what it spends,
 * so calls given the same variable share one allowance.
 */
#include "VelmoCore/Diffs/EditDiff.h"

#include "VelmoShared/Text/Text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <unordered_map>

namespace velmo::EditDiff {
namespace {

using nlohmann::json;

// The result points into `object` and is valid only while that value lives unchanged. A missing
// key and a value of another type both give nullptr.
const std::string* stringMember(const json& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return nullptr;
  return found->get_ptr<const std::string*>();
}

const std::string* nonEmptyStringMember(const json& object, std::string_view key) {
  const std::string* value = stringMember(object, key);
  return value && !value->empty() ? value : nullptr;
}

// The marker is the first byte of each script line, so even an empty source line gives a non-empty
// entry. `hunks` relies on this when it calls front().
void append(std::vector<std::string>& script, char marker, std::string_view line) {
  std::string out;
  out.reserve(line.size() + 1);
  out.push_back(marker);
  out.append(line);
  script.push_back(std::move(out));
}

std::vector<std::string> added(std::string_view text) {
  std::vector<std::string> lines;
  for (const auto& line : split(text)) append(lines, '+', line);
  return lines;
}

// Longest-common-subsequence script of two middles of at most maxComparedLines lines each.
void compareMiddles(std::vector<std::string>& script, const std::string* oldLines, std::size_t n,
                    const std::string* newLines, std::size_t m) {
  // Lines compared as small ids, so the n * m comparisons never touch the text.
  std::unordered_map<std::string_view, std::uint32_t> ids;
  // Equal lines get equal ids because try_emplace keeps the first one: old {x, y} and new {y, z}
  // become {0, 1} and {1, 2}. The map's keys are views into the callers' strings, which outlive
  // it.
  std::vector<std::uint32_t> a(n), b(m);
  for (std::size_t i = 0; i < n; ++i) a[i] = ids.try_emplace(oldLines[i], static_cast<std::uint32_t>(ids.size())).first->second;
  for (std::size_t j = 0; j < m; ++j) b[j] = ids.try_emplace(newLines[j], static_cast<std::uint32_t>(ids.size())).first->second;

  // A common subsequence of middles this short fits 16 bits.
  const std::size_t width = m + 1;
  // Cell (i, j) holds the longest common length of the old lines from i on and the new lines from
  // j on. The extra row and column stay zero and stand for an exhausted side.
  std::vector<std::uint16_t> table((n + 1) * width, 0);
  const auto at = [&](std::size_t i, std::size_t j) -> std::uint16_t& { return table[i * width + j]; };
  // Filled from the end, since each cell needs its neighbours at i + 1 and j + 1. The walk below
  // can then run forward and emit lines in order.
  for (std::size_t i = n; i-- > 0;) {
    for (std::size_t j = m; j-- > 0;) {
      at(i, j) = a[i] == b[j] ? static_cast<std::uint16_t>(at(i + 1, j + 1) + 1) : std::max(at(i + 1, j), at(i, j + 1));
    }
  }

  // For old {x, y} and new {y, z}, dropping x keeps a common length of 1 and taking y first keeps
  // 0, so the script is "-x", " y", "+z".
  std::size_t i = 0, j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && a[i] == b[j]) {
      append(script, ' ', oldLines[i]);
      ++i;
      ++j;
    } else if (i < n && (j == m || at(i + 1, j) >= at(i, j + 1))) {
      append(script, '-', oldLines[i]);
      ++i;
    } else {
      append(script, '+', newLines[j]);
      ++j;
    }
  }
}

}  // namespace

// These names match the branches of `make`; a new tool needs an entry here and a branch there.
const std::set<std::string, std::less<>>& tools() {
  static const std::set<std::string, std::less<>> names = {"Edit", "MultiEdit", "Write", "NotebookEdit"};
  return names;
}

std::vector<std::string> split(std::string_view text) {
  std::vector<std::string> lines;
  if (text.empty()) return lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Because of this, lines that differ only in CRLF against LF compare as equal.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    // `start` may now equal the text's size, which find and substr both accept. That round adds an
    // empty piece, removed below: "a\n\n" gives "a" and one empty line.
    start = end + 1;
  }
  // A final line feed ends the last line rather than starting an empty one.
  if (text.back() == '\n') lines.pop_back();
  return lines;
}

std::vector<std::string> editScript(const std::vector<std::string>& oldLines, const std::vector<std::string>& newLines) {
  std::size_t budget = comparisonBudget;
  return editScript(oldLines, newLines, budget);
}

std::vector<std::string> editScript(const std::vector<std::string>& oldLines, const std::vector<std::string>& newLines,
                                    std::size_t& budget) {
  const std::size_t shorter = std::min(oldLines.size(), newLines.size());
  std::size_t prefix = 0;
  while (prefix < shorter && oldLines[prefix] == newLines[prefix]) ++prefix;
  // The suffix may not reach into the prefix, or a line would be counted twice. Old {a, a} against
  // new {a} has prefix 1 and suffix 0, giving " a", "-a".
  std::size_t suffix = 0;
  while (suffix < shorter - prefix && oldLines[oldLines.size() - 1 - suffix] == newLines[newLines.size() - 1 - suffix]) ++suffix;

  const std::size_t n = oldLines.size() - prefix - suffix;
  const std::size_t m = newLines.size() - prefix - suffix;
  std::vector<std::string> script;
  script.reserve(prefix + suffix + n + m);
  for (std::size_t k = 0; k < prefix; ++k) append(script, ' ', oldLines[k]);
  // The size tests come first, so the product cannot overflow. A middle with one side empty costs
  // nothing and passes even when the budget is spent.
  if (n <= maxComparedLines && m <= maxComparedLines && n * m <= budget) {
    budget -= n * m;
    compareMiddles(script, oldLines.data() + prefix, n, newLines.data() + prefix, m);
  } else {
    for (std::size_t k = 0; k < n; ++k) append(script, '-', oldLines[prefix + k]);
    for (std::size_t k = 0; k < m; ++k) append(script, '+', newLines[prefix + k]);
  }
  for (std::size_t k = oldLines.size() - suffix; k < oldLines.size(); ++k) append(script, ' ', oldLines[k]);
  return script;
}

std::vector<std::string> hunks(std::string_view oldText, std::string_view newText) {
  std::size_t budget = comparisonBudget;
  return hunks(oldText, newText, budget);
}

std::vector<std::string> hunks(std::string_view oldText, std::string_view newText, std::size_t& budget) {
  std::vector<std::string> script = editScript(split(oldText), split(newText), budget);
  std::vector<bool> marked(script.size(), false);
  for (std::size_t k = 0; k < script.size(); ++k) {
    if (script[k].front() == ' ') continue;
    const std::size_t from = k >= contextLines ? k - contextLines : 0;
    const std::size_t to = std::min(script.size() - 1, k + contextLines);
    for (std::size_t p = from; p <= to; ++p) marked[p] = true;
  }
  std::vector<std::string> lines;
  bool gap = false;
  for (std::size_t k = 0; k < script.size(); ++k) {
    if (!marked[k]) {
      gap = !lines.empty();
      continue;
    }
    if (gap) lines.emplace_back(RequestDiff::separator);
    gap = false;
    lines.push_back(std::move(script[k]));
  }
  return lines;
}

std::string displayPath(std::string_view path, std::optional<std::string_view> cwd) {
  if (!cwd || cwd->empty()) return std::string(path);
  std::string base(*cwd);
  // The slash keeps "/work/app" from matching "/work/application/a.cpp".
  if (base.back() != '/') base.push_back('/');
  if (path.size() > base.size() && path.starts_with(base)) return std::string(path.substr(base.size()));
  return std::string(path);
}

RequestDiff preview(std::string_view path, std::optional<std::string_view> cwd, bool isNewFile,
                    std::vector<std::string> lines) {
  for (auto& line : lines) {
    // A line has no more characters than bytes, so a short byte count rules out clipping.
    if (line.size() > RequestDiff::maxLineLength) line = Text::clip(line, RequestDiff::maxLineLength);
  }
  return RequestDiff(displayPath(path, cwd), isNewFile, std::move(lines), 0).capped(RequestDiff::maxLines, RequestDiff::maxBytes);
}

std::optional<RequestDiff> make(std::string_view tool, const nlohmann::json& input, std::optional<std::string_view> cwd,
                                const FileReader& existing) {
  if (!input.is_object()) return std::nullopt;

  if (tool == "Edit") {
    const auto* path = nonEmptyStringMember(input, "file_path");
    const auto* oldText = stringMember(input, "old_string");
    const auto* newText = stringMember(input, "new_string");
    if (!path || !oldText || !newText) return std::nullopt;
    return preview(*path, cwd, false, hunks(*oldText, *newText));
  }

  if (tool == "MultiEdit") {
    const auto* path = nonEmptyStringMember(input, "file_path");
    const auto edits = input.find("edits");
    if (!path || edits == input.end() || !edits->is_array() || edits->empty()) return std::nullopt;
    // One element that is not an object rejects the whole call, whereas an object lacking either
    // text is merely skipped below.
    if (!std::all_of(edits->begin(), edits->end(), [](const json& e) { return e.is_object(); })) return std::nullopt;
    std::vector<std::string> lines;
    std::size_t budget = comparisonBudget;
    for (const auto& edit : *edits) {
      const auto* oldText = stringMember(edit, "old_string");
      const auto* newText = stringMember(edit, "new_string");
      if (!oldText || !newText) continue;
      auto edited = hunks(*oldText, *newText, budget);
      if (edited.empty()) continue;
      if (!lines.empty()) lines.emplace_back(RequestDiff::separator);
      std::move(edited.begin(), edited.end(), std::back_inserter(lines));
    }
    return preview(*path, cwd, false, std::move(lines));
  }

  if (tool == "Write") {
    const auto* path = nonEmptyStringMember(input, "file_path");
    const auto* content = stringMember(input, "content");
    if (!path || !content) return std::nullopt;
    if (existing) {
      // An existing but empty file still counts as existing: all its new lines are additions, yet
      // it is not flagged as new.
      if (const auto old = existing(*path)) return preview(*path, cwd, false, hunks(*old, *content));
    }
    return preview(*path, cwd, true, added(*content));
  }

  if (tool == "NotebookEdit") {
    const auto* path = nonEmptyStringMember(input, "notebook_path");
    if (!path) return std::nullopt;
    const auto* mode = stringMember(input, "edit_mode");
    // A deletion shows just the path. Any other mode, or none, lists the new source as additions,
    // and a missing source counts as empty.
    if (mode && *mode == "delete") return preview(*path, cwd, false, {});
    const auto* source = stringMember(input, "new_source");
    return preview(*path, cwd, false, added(source ? *source : std::string()));
  }

  return std::nullopt;
}

}  // namespace velmo::EditDiff
