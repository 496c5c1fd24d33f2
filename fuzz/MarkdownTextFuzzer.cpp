// Any Markdown an agent writes: turned into plain text and excerpts without a crash or a
// runaway, and an excerpt keeps to its length.

#include "FuzzSupport.h"

#include "VelmoShared/Text/MarkdownText.h"
#include "VelmoShared/Text/Text.h"

#include <algorithm>

using namespace velmo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fuzz::Input input(data, size);
  const int limit = input.byte();
  const std::string_view text = input.rest();

  const std::string plain = MarkdownText::plain(text);
  Fuzz::require(Text::isValidUTF8(plain), "plain text is valid UTF-8");

  const std::string excerpt = MarkdownText::excerpt(text, limit);
  Fuzz::require(Text::count(excerpt) <= static_cast<std::size_t>(std::max(limit, 1)), "an excerpt keeps to its limit");
  Fuzz::require(excerpt.find('\n') == std::string::npos, "an excerpt is one line");

  const std::vector<std::string> parts = MarkdownText::splitCode(text);
  Fuzz::require(parts.size() % 2 == 1, "code parts alternate with text and end with text");
  MarkdownText::restoreEscapes(MarkdownText::mapEscapes(text));
  MarkdownText::emphasis(text);
  return 0;
}
