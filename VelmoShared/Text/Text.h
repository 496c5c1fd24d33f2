#pragma once
// Text in this system is UTF-8. Limits count user-perceived characters (extended grapheme
// clusters), never bytes, so every cut lands between two characters.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::Text {

inline constexpr std::string_view ellipsis = "\u2026";

// True when the bytes are well-formed UTF-8 (no surrogates, no overlong forms).
bool isValidUTF8(std::string_view text) noexcept;
// The text with every ill-formed sequence replaced by U+FFFD (one per maximal subpart).
std::string toValidUTF8(std::string_view text);

// Unicode scalar values of valid UTF-8 text (ill-formed bytes read as U+FFFD).
std::u32string scalars(std::string_view text);
void appendUTF8(std::string& out, char32_t scalar);
std::string fromScalars(std::u32string_view scalars);

// Number of user-perceived characters.
std::size_t count(std::string_view text);
// The user-perceived characters, each as its own text.
std::vector<std::string> characters(std::string_view text);
// The same characters as views into `text`, which must be valid UTF-8 (see isValidUTF8).
std::vector<std::string_view> characterViews(std::string_view validText);
// The first n characters (the whole text when it is shorter).
std::string prefix(std::string_view text, std::size_t n);
// The text when it has at most `limit` characters; otherwise its first limit - 1 characters
// followed by "…", `limit` characters in all ("…" alone when the limit is 1 or less).
std::string clip(std::string_view text, std::size_t limit);

// White space and line breaks: the Unicode space separators, line and paragraph
// separators, U+0009 to U+000D and U+0085.
bool isWhitespaceOrNewline(char32_t scalar) noexcept;
// Line breaks: line feed, vertical tab, form feed, carriage return, U+0085, U+2028, U+2029.
bool isLineBreak(char32_t scalar) noexcept;
// The text without white space and line breaks at either end.
std::string trimmed(std::string_view text);
// The text split at line breaks (a carriage return + line feed pair is one break), the empty
// pieces dropped, joined with one space each.
std::string joinedLines(std::string_view text);
// The text split at every scalar for which `isSeparator` holds, the empty pieces dropped,
// joined with one space each.
std::string joinedPieces(std::string_view text, bool (*isSeparator)(char32_t) noexcept);

// Locale-independent full lower- and upper-casing ("ß" upper-cases to "SS").
std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);
// The language of a locale (a language tag such as "fr-CA" or "en_US"), named in that locale
// ("français"); the language's code when the locale has no name for it; "en" named in English
// for a locale without a language.
std::string ownLanguageName(std::string_view localeTag);
// Whether `text` contains `part` when case and diacritics are ignored ("Work iPad" and
// "IPAD mini" contain "ipad", so does "iPàd"); an empty part is in every text.
bool containsIgnoringCaseAndDiacritics(std::string_view text, std::string_view part);

// Unicode character properties of one scalar.
bool isEmoji(char32_t scalar) noexcept;          // Emoji
bool isEmojiModifier(char32_t scalar) noexcept;  // Emoji_Modifier
bool isAlphabetic(char32_t scalar) noexcept;     // Alphabetic
bool isControlOrFormat(char32_t scalar) noexcept;  // general category Cc or Cf
constexpr bool isControl(char32_t scalar) noexcept {  // general category Cc
  return scalar < 0x20 || (scalar >= 0x7F && scalar <= 0x9F);
}
bool isMark(char32_t scalar) noexcept;             // general category Mn, Mc or Me
bool isDecimalDigit(char32_t scalar) noexcept;     // general category Nd
bool isWhiteSpace(char32_t scalar) noexcept;       // White_Space (not the zero-width characters)
bool isDefaultIgnorable(char32_t scalar) noexcept;  // Default_Ignorable_Code_Point
bool isNumber(char32_t scalar) noexcept;           // any numeric value: digits, fractions, Roman numerals
// Grapheme cluster break classes: a scalar that joins the character before it into one
// user-perceived character (Extend, ZWJ or SpacingMark: combining marks, emoji modifiers,
// variation selectors), and one that joins the character after it (Prepend).
bool joinsPreviousCharacter(char32_t scalar) noexcept;
bool joinsNextCharacter(char32_t scalar) noexcept;

// True when both texts have the same canonical form (NFC): "\u00e9" equals "e\u0301".
// Ill-formed bytes read as U+FFFD.
bool canonicallyEquivalent(std::string_view a, std::string_view b);

// Names in the order a file browser lists them: case ignored, runs of digits compared by their
// value ("app2" before "app10"), otherwise by the collation of the locale that a language tag
// names (the root collation without one). Not for use by two threads at once.
class FinderOrder {
 public:
  explicit FinderOrder(std::optional<std::string_view> localeTag = std::nullopt);
  ~FinderOrder();
  FinderOrder(const FinderOrder&) = delete;
  FinderOrder& operator=(const FinderOrder&) = delete;

  // True when `a` sorts before `b`; names that compare as the same give false both ways.
  bool operator()(std::string_view a, std::string_view b) const;

 private:
  struct Collator;
  std::unique_ptr<Collator> collator_;
};

}  // namespace velmo::Text
