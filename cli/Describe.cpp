/*
 * Builds the one-line terminal text of a request. The id comes first and each later field brings
 * its separator along; title and detail are flattened to one line before they are cut, and the
 * assembled line goes through the escaping as a whole.
 */
#include "cli/Describe.h"

#include "VelmoCore/Diffs/HiddenCharacters.h"
#include "VelmoShared/Text/Text.h"

#include <algorithm>

namespace velmo::CLI {
namespace {

constexpr std::string_view separator = "  ";

bool isPlainASCII(char c) { return c >= ' ' && c < 0x7F; }

bool needsEscape(char32_t c) {
  if (c < 0x20) return c != '\t';
  if (c < 0x7F) return false;
  if (c <= 0x9F) return true;  // DEL and the C1 controls, CSI among them
  return HiddenCharacters::bidiControls().contains(c);
}

}  // namespace

std::string oneLine(std::string_view text, std::size_t limit) { return Text::clip(Text::joinedLines(text), limit); }

std::string terminalSafe(std::string_view text) {
  // Printable ASCII has nothing to escape, so such text skips the decoding. A tab fails this test
  // and takes the longer way, which keeps it.
  if (std::all_of(text.begin(), text.end(), isPlainASCII)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (const char32_t c : Text::scalars(text)) {
    if (needsEscape(c)) {
      HiddenCharacters::appendRevealed(out, c);
    } else {
      Text::appendUTF8(out, c);
    }
  }
  return out;
}

std::string describe(const VelmoRequest& request) {
  std::string line = request.id;
  const auto field = [&line](std::string_view text) { line.append(separator).append(text); };
  field(request.agent);
  field(rawValue(request.kind));
  field(rawValue(request.state));
  field(oneLine(request.title, titleLimit));
  // A disguised command shows with its hidden characters spelled out, as on the phone.
  if (!request.detail.empty()) field(oneLine(request.displayDetail(), detailLimit));
  if (!request.options.empty()) {
    std::string options = "[";
    for (std::size_t i = 0; i < request.options.size(); ++i) {
      if (i > 0) options += " | ";
      options += request.options[i];
    }
    field(options + "]");
  }
  if (request.isLetThroughReadOnly()) field("(let through, read-only)");
  // Escaping comes last so that it also covers id, agent and options. A field already cut to its
  // limit can grow again here, as one control character becomes several visible ones.
  return terminalSafe(line);
}

}  // namespace velmo::CLI
