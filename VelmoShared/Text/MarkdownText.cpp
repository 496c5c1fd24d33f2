/*
 * Reduces Markdown to plain text, line by line, with ICU regular expressions. plain tracks code
 * fences and passes other lines to blockLine, which drops them or strips their block markers, and
 * then to inlineLine, which removes links, code ticks and emphasis. excerpt folds that result into
 * one line and shortens it. Escaped characters travel through the inline step as private-use
 * placeholders, so mapping must come first and restoring last. Compiled patterns are shared by the
 * process, matchers belong to one thread.
 */
#include "VelmoShared/Text/MarkdownText.h"

#include "VelmoShared/Text/Text.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <memory>

namespace velmo::MarkdownText {
namespace {

using icu::UnicodeString;

// Each value is an index into sources, the compiled patterns and the matchers, so a new rule needs
// its pattern at the same position in sources. ruleCount has to stay last because it sizes those
// arrays.
enum Rule : std::size_t {
  horizontalRule,
  tableSeparator,
  linkReference,
  headingMarker,
  closingHashes,
  listBullet,
  taskBox,
  lineBreakTag,
  image,
  inlineLink,
  referenceLink,
  autolink,
  strongAsterisks,
  strongUnderscores,
  strikeThrough,
  emphasisAsterisk,
  emphasisUnderscore,
  ruleCount,
};

struct RuleSource {
  const char* pattern;
  bool caseInsensitive;
};

// Searched over a whole line without the multi-line option, so ^ and $ are its ends.
constexpr std::array<RuleSource, ruleCount> sources{{
    {R"re(^([-*_])(\s*\1){2,}$)re", false},
    {R"re(^\|?\s*:?-{2,}:?\s*(\|\s*:?-{2,}:?\s*)*\|?$)re", false},
    {R"re(^\[[^\]]+\]:\s+\S+)re", false},
    {R"re(^#{1,6}\s+)re", false},
    {R"re(\s+#+$)re", false},
    {R"re(^[-*+]\s+)re", false},
    {R"re(^\[[ xX]\]\s+)re", false},
    {R"re(<br\s*/?>)re", true},
    {R"re(!\[([^\]]*)\]\([^)]*\))re", false},
    {R"re(\[([^\]]+)\]\((?:[^()\s]|\([^()]*\))*(?:\s+"[^"]*")?\))re", false},
    {R"re(\[([^\]]+)\]\[[^\]]*\])re", false},
    {R"re(<((?:https?|mailto):[^>\s]+)>)re", false},
    {R"re(\*\*(?=\S)(.+?)(?<=\S)\*\*)re", false},
    {R"re((?<![\p{L}\p{N}_])__(?=\S)(.+?)(?<=\S)__(?![\p{L}\p{N}_]))re", false},
    {R"re(~~(?=\S)(.+?)(?<=\S)~~)re", false},
    {R"re((?<![\p{L}\p{N}*\\])\*(?=[^\s*])(.+?)(?<=[^\s*])\*(?![\p{L}\p{N}*]))re", false},
    {R"re((?<![\p{L}\p{N}_])_(?=[^\s_])(.+?)(?<=[^\s_])_(?![\p{L}\p{N}_]))re", false},
}};

using Patterns = std::array<std::unique_ptr<icu::RegexPattern>, ruleCount>;

// Compiled once per process; a compiled pattern may be shared by threads, a matcher may not.
const Patterns& patterns() {
  static const Patterns compiled = [] {
    Patterns out;
    for (std::size_t i = 0; i < ruleCount; ++i) {
      UErrorCode status = U_ZERO_ERROR;
      UParseError parseError{};
      std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(
          UnicodeString::fromUTF8(sources[i].pattern), sources[i].caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0,
          parseError, status));
      // A pattern that fails to compile leaves its slot null, so the other rules go on working.
      if (U_SUCCESS(status)) out[i] = std::move(pattern);
    }
    return out;
  }();
  return compiled;
}

// This thread's matcher of a rule, or nullptr when its pattern did not compile (the rule then
// matches nothing).
icu::RegexMatcher* matcher(Rule rule) {
  // There is one matcher per rule and thread, and each use resets it; a use must be over before
  // the same rule is prepared again on that thread.
  thread_local std::array<std::unique_ptr<icu::RegexMatcher>, ruleCount> matchers;
  auto& m = matchers[rule];
  if (!m) {
    const auto& pattern = patterns()[rule];
    if (!pattern) return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    m.reset(pattern->matcher(status));
    if (U_FAILURE(status)) m.reset();
  }
  return m.get();
}

// Some rules backtrack quadratically on long lines of markers that never close, and the hub
// converts agents' texts on its one event loop. Each use of a matcher gets a budget of match
// steps in proportion to the line (ICU counts steps, not time, so results are reproducible):
// about 20 per code unit, where a line that is one long emphasis span takes about 2. A rule
// that runs out keeps what it replaced so far; for the emphasis rules that is exactly the
// full result, because their search only gets expensive past the last closing marker.
icu::RegexMatcher* prepared(Rule rule, const UnicodeString& text) {
  icu::RegexMatcher* m = matcher(rule);
  if (!m) return nullptr;
  UErrorCode status = U_ZERO_ERROR;
  // A line of 1,024 code units gets 4 + 2 = 6 units, or 60,000 steps; one under 512 still gets
  // 40,000.
  m->setTimeLimit(4 + text.length() / 512, status);  // units of 10,000 steps
  // The matcher refers to this string without copying it, so the text must stay alive and
  // unchanged while matches are being searched.
  m->reset(text);
  return U_SUCCESS(status) ? m : nullptr;
}

bool finds(Rule rule, const UnicodeString& text) {
  icu::RegexMatcher* m = prepared(rule, text);
  if (!m) return false;
  UErrorCode status = U_ZERO_ERROR;
  const bool found = m->find(status);
  // Running out of steps counts as not found, so blockLine then keeps the line.
  return U_SUCCESS(status) && found;
}

// Replaces every match in place; true when the text changed.
bool replaceAll(Rule rule, UnicodeString& text, const UnicodeString& replacement) {
  icu::RegexMatcher* m = prepared(rule, text);
  if (!m) return false;
  UnicodeString replaced;
  bool matched = false;
  UErrorCode findStatus = U_ZERO_ERROR;
  // find returns false at the end of the matches and also when the budget runs out. In both cases
  // the loop ends normally and the replacements made so far are kept.
  while (m->find(findStatus)) {
    UErrorCode status = U_ZERO_ERROR;
    m->appendReplacement(replaced, replacement, status);
    if (U_FAILURE(status)) return false;
    matched = true;
  }
  if (!matched) return false;
  // Copies what follows the last match; without it the rest of the line would be lost.
  m->appendTail(replaced);
  if (replaced == text) return false;
  // Assigned only now because the matcher was reading from text until here.
  text = std::move(replaced);
  return true;
}

const UnicodeString& firstGroup() {
  // Stands for the first capture group: the words inside the markers, a link's label or an image's
  // alternative text.
  static const UnicodeString text(u"$1");
  return text;
}

// The tab and the space separators: white space within a line.
bool isHorizontalSpace(UChar32 c) { return c == u'\t' || u_charType(c) == U_SPACE_SEPARATOR; }

bool isNewline(char16_t c) {
  return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Moves by whole code points, so a surrogate pair at either end is never cut in half.
UnicodeString trimmedHorizontally(const UnicodeString& text) {
  int32_t start = 0;
  int32_t end = text.length();
  while (start < end && isHorizontalSpace(text.char32At(start))) start = text.moveIndex32(start, 1);
  while (end > start) {
    const int32_t before = text.moveIndex32(end, -1);
    if (!isHorizontalSpace(text.char32At(before))) break;
    end = before;
  }
  return UnicodeString(text, start, end - start);
}

std::string utf8(const UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

UnicodeString unicode(std::string_view text) {
  return UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

constexpr std::u16string_view escapable = u"\\`*_{}[]()#+-.!|~<>";
// Start of a private-use plane. An escaped asterisk, 0x2A, becomes 0xF002A, which no rule takes
// for a marker. The escapable characters are all ASCII, so their placeholders stay within the 0x80
// values that restoredEscapes turns back.
constexpr UChar32 placeholderBase = 0xF0000;

// Only the text is lowered, so the prefix must be given in lower case.
bool startsWithIgnoringASCIICase(const UnicodeString& text, std::u16string_view prefix) {
  if (text.length() < static_cast<int32_t>(prefix.size())) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char16_t c = text.charAt(static_cast<int32_t>(i));
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Empty cells vanish along with their separators, which also takes care of the bars at the edges:
// "| a | | b |" gives "a · b".
UnicodeString tableCells(const UnicodeString& line) {
  static const UnicodeString separator(u" \u00B7 ");
  UnicodeString out;
  bool first = true;
  int32_t start = 0;
  for (;;) {
    const int32_t bar = line.indexOf(u'|', start);
    const int32_t end = bar < 0 ? line.length() : bar;
    const UnicodeString cell = trimmedHorizontally(UnicodeString(line, start, end - start));
    if (!cell.isEmpty()) {
      if (!first) out += separator;
      out += cell;
      first = false;
    }
    if (bar < 0) break;
    start = bar + 1;
  }
  return out;
}

// Expects a line already trimmed, since the rules are anchored at its start. Nothing means the
// line is dropped; a lone ">" comes back as an empty line instead, which plain leaves out later.
std::optional<UnicodeString> blockLine(UnicodeString line) {
  if (line.isEmpty()) return std::nullopt;
  if (startsWithIgnoringASCIICase(line, u"media:") || line.startsWith(UnicodeString(u"::"))) return std::nullopt;
  // Tested before any marker is stripped: "- - -" is a horizontal rule, but would lose its first
  // dash as a list bullet.
  if (finds(horizontalRule, line) || finds(tableSeparator, line) || finds(linkReference, line)) return std::nullopt;
  while (line.startsWith(UnicodeString(u">"))) line = trimmedHorizontally(UnicodeString(line, 1));
  // The bullet has to go before the task box, which is only recognised at the start: "- [x] done"
  // becomes "[x] done", then "done".
  for (const Rule rule : {headingMarker, closingHashes, listBullet, taskBox}) replaceAll(rule, line, UnicodeString());
  // Without a leading bar a row must end in one and have a spaced bar inside, so a command such as
  // "ls | wc" is not taken for a table.
  if (line.startsWith(UnicodeString(u"|")) ||
      (line.endsWith(UnicodeString(u"|")) && line.indexOf(UnicodeString(u" | ")) >= 0)) {
    return tableCells(line);
  }
  return line;
}

UnicodeString mappedEscapes(const UnicodeString& line) {
  UnicodeString out;
  for (int32_t i = 0; i < line.length();) {
    const UChar32 c = line.char32At(i);
    i = line.moveIndex32(i, 1);
    // A backslash at the very end has nothing to escape and stays.
    if (c != u'\\' || i >= line.length()) {
      out.append(c);
      continue;
    }
    const UChar32 next = line.char32At(i);
    // Both characters are consumed together, so in two backslashes followed by an asterisk the
    // second backslash does not escape the asterisk.
    i = line.moveIndex32(i, 1);
    // The range test guards the cast: U+1002A cut to 16 bits would look like an asterisk.
    if (next < 0x10000 && escapable.find(static_cast<char16_t>(next)) != std::u16string_view::npos) {
      out.append(placeholderBase + next);
    } else {
      out.append(c).append(next);
    }
  }
  return out;
}

UnicodeString restoredEscapes(const UnicodeString& line) {
  UnicodeString out;
  for (int32_t i = 0; i < line.length(); i = line.moveIndex32(i, 1)) {
    const UChar32 c = line.char32At(i);
    out.append(c >= placeholderBase && c <= placeholderBase + 0x7F ? c - placeholderBase : c);
  }
  return out;
}

int32_t runLength(const UnicodeString& text, int32_t at) {
  int32_t end = at;
  while (end < text.length() && text.charAt(end) == u'`') ++end;
  return end - at;
}

// Text and code alternate, text at even indexes and code at odd ones; inlineLine relies on that.
// Empty text parts are therefore kept: a line that is one code span gives an empty part, the code
// and another empty part.
std::vector<UnicodeString> codeParts(const UnicodeString& line) {
  std::vector<UnicodeString> parts;
  int32_t rest = 0;
  for (;;) {
    const int32_t open = line.indexOf(u'`', rest);
    if (open < 0) break;
    const int32_t n = runLength(line, open);
    int32_t close = -1;
    for (int32_t at = line.indexOf(u'`', open + n); at >= 0;) {
      const int32_t length = runLength(line, at);
      // Only a run as long as the opening one closes the span, so code opened by two ticks may
      // contain a single one.
      if (length == n) {
        close = at;
        break;
      }
      // Skips the whole run; stepping by one tick could take the tail of a longer run for the
      // closing one.
      at = line.indexOf(u'`', at + length);
    }
    // An opening run that never closes is ordinary text: it and the rest of the line go into the
    // last part.
    if (close < 0) break;
    parts.emplace_back(line, rest, open - rest);
    parts.push_back(trimmedHorizontally(UnicodeString(line, open + n, close - open - n)));
    rest = close + n;
  }
  parts.emplace_back(line, rest);
  return parts;
}

UnicodeString withoutEmphasis(UnicodeString text) {
  // Three passes take nested markers apart, such as strong inside emphasis.
  for (int pass = 0; pass < 3; ++pass) {
    bool changed = false;
    // Strong goes before emphasis: "***a***" first becomes "*a*" and then "a".
    for (const Rule rule : {strongAsterisks, strongUnderscores, strikeThrough, emphasisAsterisk, emphasisUnderscore}) {
      // replaceAll stands on the left of the "or" so that it runs even when an earlier rule has
      // already changed the text.
      changed = replaceAll(rule, text, firstGroup()) || changed;
    }
    if (!changed) break;
  }
  return text;
}

UnicodeString inlineLine(const UnicodeString& line) {
  UnicodeString text = mappedEscapes(line);
  replaceAll(lineBreakTag, text, UnicodeString(u" "));
  // Images go before links, because the link rule would also match the bracketed part of an image
  // and leave its "!" behind.
  for (const Rule rule : {image, inlineLink, referenceLink, autolink}) replaceAll(rule, text, firstGroup());
  const auto parts = codeParts(text);
  UnicodeString joined;
  // Code parts are joined as they are, so asterisks and underscores in them survive.
  for (std::size_t i = 0; i < parts.size(); ++i) joined += i % 2 == 0 ? withoutEmphasis(parts[i]) : parts[i];
  // Restoring any earlier would let escaped asterisks pass for emphasis.
  return restoredEscapes(joined);
}

// No-break spaces hold words together.
bool isFoldingSpace(char32_t c) noexcept {
  return Text::isWhitespaceOrNewline(c) && c != 0x00A0 && c != 0x202F && c != 0x2007;
}

}  // namespace

std::string plain(std::string_view text) {
  UnicodeString all = unicode(text);
  all.findAndReplace(UnicodeString(u"\r\n"), UnicodeString(u"\n"));
  std::string out;
  const auto emit = [&out](const UnicodeString& line) {
    // The line feed goes before every line but the first, so the result never ends in one. This
    // relies on callers passing no empty lines.
    if (!out.empty()) out.push_back('\n');
    line.toUTF8String(out);
  };
  // Holds the three characters that opened the fence. Only a line starting with the same three
  // closes it, so tildes inside a backtick fence are content; an unclosed fence runs to the end of
  // the text.
  std::optional<UnicodeString> fence;
  for (int32_t start = 0; start <= all.length();) {
    int32_t end = start;
    while (end < all.length() && !isNewline(all.charAt(end))) ++end;
    const UnicodeString line = trimmedHorizontally(UnicodeString(all, start, end - start));
    start = end + 1;
    if (fence) {
      if (line.startsWith(*fence)) {
        fence.reset();
      } else if (!line.isEmpty()) {
        // Fenced lines skip the block and inline rules and keep their markers, but their
        // indentation has been trimmed.
        emit(line);
      }
      continue;
    }
    if (line.startsWith(UnicodeString(u"```")) || line.startsWith(UnicodeString(u"~~~"))) {
      fence = UnicodeString(line, 0, 3);
      continue;
    }
    const auto kept = blockLine(line);
    if (!kept) continue;
    // Trimmed again because the inline step can leave blanks at the ends, for example where a line
    // break tag became a space.
    const UnicodeString result = trimmedHorizontally(inlineLine(*kept));
    if (!result.isEmpty()) emit(result);
  }
  return out;
}

std::string excerpt(std::string_view text, int limit) {
  std::string line = oneLine(plain(text));
  // The sign is tested before the cast, since a negative limit would turn into a huge one and let
  // any text through.
  if (limit >= 0 && Text::count(line) <= static_cast<std::size_t>(limit)) return line;
  // One place is reserved for the ellipsis: a limit of 10 keeps at most 9 characters. With a limit
  // of 1 or less a line that does not fit becomes the ellipsis alone.
  std::string cut = limit > 1 ? Text::prefix(line, static_cast<std::size_t>(limit - 1)) : std::string();
  while (!cut.empty() && cut.back() == ' ') cut.pop_back();
  return cut + std::string(Text::ellipsis);
}

std::optional<std::string> block(std::string_view line) {
  const auto kept = blockLine(trimmedHorizontally(unicode(line)));
  if (!kept) return std::nullopt;
  return utf8(*kept);
}

std::string inlineText(std::string_view line) { return utf8(inlineLine(unicode(line))); }

std::string emphasis(std::string_view line) { return utf8(withoutEmphasis(unicode(line))); }

std::vector<std::string> splitCode(std::string_view line) {
  std::vector<std::string> out;
  for (const auto& part : codeParts(unicode(line))) out.push_back(utf8(part));
  return out;
}

// The result may hold private-use placeholders, so it is not fit for display until restoreEscapes
// has run.
std::string mapEscapes(std::string_view line) { return utf8(mappedEscapes(unicode(line))); }

std::string restoreEscapes(std::string_view line) { return utf8(restoredEscapes(unicode(line))); }

std::string oneLine(std::string_view text) { return Text::joinedPieces(text, isFoldingSpace); }

}  // namespace velmo::MarkdownText
