#include "VelmoCore/Diffs/HiddenCharacters.h"

#include "VelmoShared/Text/Text.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace velmo::HiddenCharacters {
namespace {

constexpr char32_t zeroWidthJoiner = 0x200D;
constexpr char32_t emojiPresentation = 0xFE0F;
constexpr char32_t blackFlag = 0x1F3F4;
constexpr char32_t escape = 0x1B;

// Letters that can pass for Latin ones.
constexpr std::array<std::pair<char32_t, char32_t>, 7> lookAlikeRanges = {{
    {0x0370, 0x052F},  // Greek and Coptic, Cyrillic, Cyrillic Supplement
    {0x1C80, 0x1C8F},  // Cyrillic Extended-C
    {0x1F00, 0x1FFF},  // Greek Extended
    {0x2DE0, 0x2DFF},  // Cyrillic Extended-A
    {0xA640, 0xA69F},  // Cyrillic Extended-B
    {0xFF21, 0xFF3A},  // fullwidth Latin capital letters
    {0xFF41, 0xFF5A},  // fullwidth Latin small letters
}};

bool isTag(char32_t c) { return c >= 0xE0020 && c <= 0xE007F; }
bool isASCIILetter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isEmojiPart(char32_t c) { return c >= 0x80 && (Text::isEmoji(c) || Text::isEmojiModifier(c)); }
bool isWordPart(char32_t c) {
  if (c < 0x80) return isASCIILetter(c) || (c >= '0' && c <= '9');
  return Text::isAlphabetic(c) || Text::isMark(c) || Text::isDecimalDigit(c);
}

bool isLookAlike(char32_t c) {
  if (c < lookAlikeRanges.front().first) return false;
  for (const auto& [first, last] : lookAlikeRanges) {
    if (c >= first && c <= last) return true;
  }
  return false;
}

// A joiner between two emoji parts builds one emoji (a family, a profession).
bool joinsEmoji(const std::u32string& s, std::size_t i) {
  if (i == 0 || i + 1 >= s.size()) return false;
  const char32_t before = s[i - 1], after = s[i + 1];
  return (isEmojiPart(before) || before == emojiPresentation) && after != emojiPresentation && isEmojiPart(after);
}

// `inFlag`: the scalars before this one, past any tag characters, end in a black flag, so a tag
// character here spells part of a subdivision flag. The scan carries it along rather than
// walking back over each run of tags, which on a long run is quadratic.
bool isHidden(const std::u32string& s, std::size_t i, bool inFlag, bool& bidi) {
  const char32_t c = s[i];
  if (c == '\t' || c == '\n') return false;
  // Most commands are ASCII, where only the control characters hide.
  if (c < 0x80) return c < 0x20 || c == 0x7F;
  if (bidiControls().contains(c)) {
    bidi = true;
    return true;
  }
  if (c == zeroWidthJoiner) return !joinsEmoji(s, i);
  if (zeroWidth().contains(c)) return true;
  if (isTag(c)) return !inFlag;
  return Text::isControlOrFormat(c);
}

// Look-alike letters count only inside a word that also holds Latin letters, so a plain
// Russian or Greek word is left alone.
void markLookAlikes(const std::u32string& s, std::vector<bool>& hidden) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (!isWordPart(s[i])) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    bool latin = false;
    for (; i < s.size() && isWordPart(s[i]); ++i) latin = latin || isASCIILetter(s[i]);
    if (!latin) continue;
    for (std::size_t k = start; k < i; ++k) {
      if (isLookAlike(s[k]) && Text::isAlphabetic(s[k])) hidden[k] = true;
    }
  }
}

// A combining mark, modifier or variation selector on a character that means something to the
// shell (a quote, an escape, a separator, a redirection, a substitution), or a letter that joins
// the character after it placed before one: the screen shows one character that is no quote or
// separator, while the shell reads the metacharacter and takes the rest as word text. So
// `echo "x"` + U+0301 + `; rm -rf ~` shows as one quoted word and runs rm.
bool isShellMetacharacter(char32_t c) {
  static constexpr std::string_view metacharacters = " \"'\\`$()<>|&;";  // tab and line feed take no marks
  return c < 0x80 && metacharacters.find(static_cast<char>(c)) != std::string_view::npos;
}

void markJoinedToMetacharacters(const std::u32string& s, std::vector<bool>& hidden) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (!isShellMetacharacter(s[i])) continue;
    for (std::size_t k = i + 1; k < s.size() && s[k] >= 0x80 && Text::joinsPreviousCharacter(s[k]); ++k) hidden[k] = true;
    for (std::size_t k = i; k > 0 && s[k - 1] >= 0x80 && Text::joinsNextCharacter(s[k - 1]); --k) hidden[k - 1] = true;
  }
}

}  // namespace

void appendRevealed(std::string& out, char32_t c) {
  if (c == escape) {
    out += "\u2039ESC\u203A";
    return;
  }
  char code[16];
  std::snprintf(code, sizeof code, "%04X", static_cast<unsigned>(c));
  out += "\u2039U+";
  out += code;
  out += "\u203A";
}

const std::unordered_set<char32_t>& bidiControls() {
  static const std::unordered_set<char32_t> set = {0x202A, 0x202B, 0x202C, 0x202D, 0x202E, 0x2066,
                                                   0x2067, 0x2068, 0x2069, 0x200E, 0x200F, 0x061C};
  return set;
}

const std::unordered_set<char32_t>& zeroWidth() {
  static const std::unordered_set<char32_t> set = {0x200B, 0x200C, 0x200D, 0x2060, 0xFEFF};
  return set;
}

std::optional<DisguisedText> scan(std::string_view text) {
  const std::u32string s = Text::scalars(text);
  if (s.empty()) return std::nullopt;
  std::vector<bool> hidden(s.size(), false);
  bool bidi = false;
  bool inFlag = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    hidden[i] = isHidden(s, i, inFlag, bidi);
    if (!isTag(s[i])) inFlag = s[i] == blackFlag;
  }
  markLookAlikes(s, hidden);
  markJoinedToMetacharacters(s, hidden);

  const auto count = std::count(hidden.begin(), hidden.end(), true);
  if (count == 0) return std::nullopt;
  std::string revealed;
  revealed.reserve(text.size() + 8 * static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (hidden[i]) {
      appendRevealed(revealed, s[i]);
    } else {
      Text::appendUTF8(revealed, s[i]);
    }
  }
  return DisguisedText(count, bidi, revealed);
}

CommandRisk risk(const CommandRisk& verdict, const std::optional<DisguisedText>& disguised) {
  if (!disguised) return verdict;
  const auto floor = disguised->bidi ? CommandRisk::Level::high : CommandRisk::Level::medium;
  const bool unknownAtFloor = verdict.level() == floor && verdict.code() == CommandRisk::Code::unknownCommand;
  if (verdict.level() < floor || unknownAtFloor) return CommandRisk(floor, CommandRisk::Code::disguised);
  return verdict;
}

}  // namespace velmo::HiddenCharacters
