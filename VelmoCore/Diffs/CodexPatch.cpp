/*
 * Reads a patch text into one section per file header and derives two views from the sections: a
 * line per file, and a preview for a patch that touches a single file. Both views parse the text
 * anew through files and give nothing when no section is found. Paths are shortened for display
 * only at the end, by EditDiff.
 */
#include "VelmoCore/Diffs/CodexPatch.h"

#include "VelmoCore/Diffs/EditDiff.h"
#include "VelmoShared/Text/Text.h"

namespace velmo::CodexPatch {
namespace {

constexpr std::string_view markerPrefix = "*** ";
constexpr std::string_view fileHeader = " File: ";
constexpr std::string_view endMarker = "End Patch";

// Spaces, tabs and the other space separators, not line breaks.
bool isBlank(char32_t c) { return Text::isWhitespaceOrNewline(c) && !Text::isLineBreak(c); }

std::string trimmedBlanks(std::string_view text) {
  const std::u32string scalars = Text::scalars(text);
  std::size_t from = 0, to = scalars.size();
  while (from < to && isBlank(scalars[from])) ++from;
  while (to > from && isBlank(scalars[to - 1])) --to;
  if (from == 0 && to == scalars.size()) return std::string(text);
  return Text::fromScalars(std::u32string_view(scalars).substr(from, to - from));
}

}  // namespace

std::vector<File> files(std::string_view patch) {
  std::vector<File> result;
  // The open section, when there is one, is the last of the result.
  bool open = false;

  std::size_t start = 0;
  while (start <= patch.size()) {
    const std::size_t end = patch.find('\n', start);
    std::string_view line = patch.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // One past the size ends the loop after the last line. A patch that ends in a line break still
    // yields a final empty line, since start then equals the size.
    start = end == std::string_view::npos ? patch.size() + 1 : end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    // Content lines carry a leading sign or space, so a changed line that itself begins with the
    // marker is not mistaken for one. Lines outside a section are dropped.
    if (!line.starts_with(markerPrefix)) {
      if (open) result.back().lines.emplace_back(line);
      continue;
    }
    const std::string_view rest = line.substr(markerPrefix.size());
    bool header = false;
    for (const auto action : allCases<File::Action>()) {
      const std::string_view name = rawValue(action);
      if (!rest.starts_with(name) || !rest.substr(name.size()).starts_with(fileHeader)) continue;
      // A header closes the section before it even when its own path is blank; the lines that
      // follow are then dropped instead of landing in the wrong file.
      open = false;
      std::string path = trimmedBlanks(rest.substr(name.size() + fileHeader.size()));
      if (!path.empty()) {
        result.push_back(File{action, std::move(path), {}});
        open = true;
      }
      header = true;
      break;
    }
    // Other marker lines neither join the section's lines nor close it.
    if (!header && rest.starts_with(endMarker)) open = false;
  }
  return result;
}

std::optional<std::string> summary(std::string_view patch, std::optional<std::string_view> cwd) {
  const std::vector<File> sections = files(patch);
  if (sections.empty()) return std::nullopt;
  std::string text;
  for (const auto& file : sections) {
    if (!text.empty()) text.push_back('\n');
    text += rawValue(file.action);
    text.push_back(' ');
    text += EditDiff::displayPath(file.path, cwd);
  }
  return text;
}

// The lines "@@", "-a", "+b", "@@", "+c" become "-a", "+b", a separator and "+c"; the first "@@"
// adds nothing because no line precedes it. Lines with any other start, empty ones included, are
// left out.
std::optional<RequestDiff> diff(std::string_view patch, std::optional<std::string_view> cwd) {
  std::vector<File> sections = files(patch);
  if (sections.size() != 1 || sections.front().action == File::Action::remove) return std::nullopt;
  File& file = sections.front();
  std::vector<std::string> lines;
  for (auto& line : file.lines) {
    if (line.starts_with("@@")) {
      // The patch's own hunk headers are not shown; they only separate hunks.
      if (!lines.empty()) lines.emplace_back(RequestDiff::separator);
    } else if (line.starts_with('+') || line.starts_with('-') || line.starts_with(' ')) {
      lines.push_back(std::move(line));
    }
  }
  if (lines.empty()) return std::nullopt;
  return EditDiff::preview(file.path, cwd, file.action == File::Action::add, std::move(lines));
}

}  // namespace velmo::CodexPatch
