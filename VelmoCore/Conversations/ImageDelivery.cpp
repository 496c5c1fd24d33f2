/*
 * Composes and undoes the image notes through shared pieces. The notes for all paths come from
 * hermes, and attached puts one closing sentence under them for the two longer forms.
 * strippingNotes works line by line with the same header constants, so a changed wording reaches
 * both directions, but texts written with the old wording are then no longer recognised.
 */
#include "VelmoCore/Conversations/ImageDelivery.h"

#include "VelmoShared/Text/Text.h"

namespace velmo::ImageDelivery {
namespace {

// With text "Hi" and the path /a.png this gives "Hi", an empty line, "[Image attached at: /a.png]"
// and then "The user attached an image from their iPhone: look at each one" plus the closing.
std::string attached(std::string_view text, std::span<const std::string> paths, std::string_view closing) {
  if (paths.empty()) return std::string(text);
  std::string out = hermes(text, paths);
  out += '\n';
  out += attachedPrefix;
  out += paths.size() == 1 ? std::string("an image") : std::to_string(paths.size()) + " images";
  out += ' ';
  out += attachedMarker;
  out += closing;
  return out;
}

// The line without spaces and tabs (white space that is no line break) at either end.
std::string trimmedLine(std::string_view line) {
  const std::u32string scalars = Text::scalars(line);
  const auto blank = [](char32_t c) { return Text::isWhitespaceOrNewline(c) && !Text::isLineBreak(c); };
  std::size_t begin = 0, end = scalars.size();
  while (begin < end && blank(scalars[begin])) ++begin;
  while (end > begin && blank(scalars[end - 1])) --end;
  return Text::fromScalars(std::u32string_view(scalars).substr(begin, end - begin));
}

bool isNote(std::string_view line) {
  const std::string trimmed = trimmedLine(line);
  if (trimmed.starts_with(notePrefix) && trimmed.ends_with("]")) return true;
  // The closing is not compared, so one test covers the lines of both claude and nextStop.
  return trimmed.starts_with(attachedPrefix) && trimmed.find(attachedMarker) != std::string_view::npos;
}

}  // namespace

std::string note(std::string_view path) {
  std::string out(notePrefix);
  out += path;
  out += ']';
  return out;
}

std::string hermes(std::string_view text, std::span<const std::string> paths) {
  if (paths.empty()) return std::string(text);
  std::string lines;
  for (const std::string& path : paths) {
    if (!lines.empty()) lines += '\n';
    lines += note(path);
  }
  if (Text::trimmed(text).empty()) return lines;
  std::string out(text);
  out += "\n\n";
  out += lines;
  return out;
}

std::string claude(std::string_view text, std::span<const std::string> paths) {
  return attached(text, paths, " with the Read tool (it opens images by path) before you answer.");
}

std::string nextStop(std::string_view text, std::span<const std::string> paths) {
  return attached(text, paths, " by its path before you answer.");
}

std::string strippingNotes(std::string_view text) {
  std::string kept;
  bool first = true;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    const std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!isNote(line)) {
      // The break goes before each kept line but the first, so empty lines between kept ones
      // survive.
      if (!first) kept += '\n';
      kept += line;
      first = false;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return Text::trimmed(kept);
}

}  // namespace velmo::ImageDelivery
