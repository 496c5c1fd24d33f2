/*
 * Holds the lines of a file's diff, cuts them to a budget, classifies them by their first
 * character and codes them as JSON. Cutting returns a new diff and adds the dropped lines to
 * moreLines, so repeated cuts keep a running total. The counts of added and removed lines cover
 * only the lines still held.
 */
#include "VelmoShared/Requests/RequestDiff.h"

#include "VelmoShared/Text/Text.h"
#include "VelmoShared/Coding/VelmoJSON.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

namespace velmo {

RequestDiff::RequestDiff(std::string file, bool isNewFile, std::vector<std::string> lines, std::int64_t moreLines)
    : file(std::move(file)), isNewFile(isNewFile), lines(std::move(lines)), moreLines(std::max<std::int64_t>(moreLines, 0)) {}

RequestDiff RequestDiff::capped(std::size_t lineBudget, std::size_t byteBudget) const {
  // The room left is counted down, so no budget near the top of the range can wrap a sum.
  std::size_t room = byteBudget > file.size() ? byteBudget - file.size() : 0;
  std::vector<std::string> kept;
  for (const auto& line : lines) {
    // A line costs its size plus one byte. With a 4-byte file name and a budget of 10 the room is
    // 6: a 5-byte line fits exactly, a 6-byte line ends the loop.
    if (kept.size() >= lineBudget || line.size() >= room) break;
    kept.push_back(line);
    room -= line.size() + 1;
  }
  while (!kept.empty() && kept.back() == separator) kept.pop_back();
  // Counted after trailing separators are removed, so those count as left out. If 6 of 10 lines
  // fit and the sixth is a separator, 5 are kept and 5 are left; an earlier moreLines of 3 makes
  // 8.
  const auto left = static_cast<std::int64_t>(lines.size() - kept.size());
  // A decoded count can be as large as the type holds; the sum stops there instead of wrapping
  // below zero, which the constructor would store as "nothing left out".
  constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
  return RequestDiff(file, isNewFile, std::move(kept), moreLines > most - left ? most : left + moreLines);
}

std::size_t RequestDiff::byteCount() const noexcept {
  // Uses the same cost per line as capped, so a diff whose byteCount equals the byte budget loses
  // no line to it.
  std::size_t total = file.size();
  for (const auto& line : lines) total += line.size() + 1;
  return total;
}

std::size_t RequestDiff::added() const noexcept {
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return kind(l) == Kind::added; }));
}

std::size_t RequestDiff::removed() const noexcept {
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return kind(l) == Kind::removed; }));
}

RequestDiff::Kind RequestDiff::kind(std::string_view line) noexcept {
  // The separator is tested first, so it is recognised whatever its first character is.
  if (line == separator) return Kind::separator;
  if (!line.empty() && line[0] == '+') return Kind::added;
  if (!line.empty() && line[0] == '-') return Kind::removed;
  return Kind::context;
}

// The result is a view into the given line and must not outlive it.
std::string_view RequestDiff::text(std::string_view line) noexcept {
  if (line == separator || line.empty()) return {};
  // The marker is the first user-perceived character, combining marks included.
  const unsigned char next = line.size() > 1 ? static_cast<unsigned char>(line[1]) : 0;
  // Two ASCII bytes cannot include a combining mark, and CR LF is the one ASCII pair that forms a
  // single character. A lone "+" has next 0 and yields an empty view.
  const bool simple = static_cast<unsigned char>(line[0]) < 0x80 && next < 0x80 && !(line[0] == '\r' && next == '\n');
  if (simple) return line.substr(1);
  // The min keeps the offset within the line, because substr would throw past the end and end the
  // program in a noexcept function.
  return line.substr(std::min(line.size(), Text::prefix(line, 1).size()));
}

nlohmann::json RequestDiff::toJSON() const {
  return nlohmann::json{{"file", file}, {"isNewFile", isNewFile}, {"lines", lines}, {"moreLines", moreLines}};
}

RequestDiff RequestDiff::fromJSON(const nlohmann::json& value) {
  VelmoJSON::requireObject(value, "diff");
  std::vector<std::string> lines;
  if (const auto* list = VelmoJSON::member(value, "lines"); list && list->is_array()) {
    // One element that is not a string discards the whole list, so lines are not silently missing
    // from the middle; moreLines is still read as sent.
    bool allText = std::all_of(list->begin(), list->end(), [](const nlohmann::json& e) { return e.is_string(); });
    if (allText) lines = list->get<std::vector<std::string>>();
  }
  return RequestDiff(VelmoJSON::stringValue(value, "file").value_or(""),
                     VelmoJSON::boolValue(value, "isNewFile").value_or(false), std::move(lines),
                     VelmoJSON::intValue(value, "moreLines").value_or(0));
}

}  // namespace velmo
