/*
 * Checks the text helpers through tables of literal UTF-8 strings: how characters are counted and
 * cut, how broken bytes are repaired, and how text is trimmed, folded, compared and classified.
 * The cases build on one another: clipping measures in the same characters that Text::count
 * reports, and an ill-formed byte is read as U+FFFD by counting, clipping and comparing alike. The
 * tests look at returned values and share no state, so their order does not matter.
 */
#include "VelmoShared/Text/Text.h"

#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

namespace velmo {
namespace {

using testing::repeat;

// Bytes, scalars and characters differ in these rows. The family emoji, for example, is 18 bytes
// and five scalars, but one character.
TEST(Text, CountsUserPerceivedCharacters) {
  struct Case {
    std::string text;
    std::size_t count;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"a\r\nb", 3},                                   // CR LF is one character
      {"e\u0301", 1},                                  // combining mark
      {"\U0001F468\u200D\U0001F469\u200D\U0001F467", 1},  // family emoji
      {"\U0001F1E9\U0001F1EA", 1},                     // flag
      {"\xff\xfe", 2},                                 // each ill-formed byte reads as U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(Text::count(c.text), c.count) << c.text;
  EXPECT_EQ(Text::characterViews("a\r\n\u00e9e\u0301\U0001F1E9\U0001F1EA"),
            (std::vector<std::string_view>{"a", "\r\n", "\u00e9", "e\u0301", "\U0001F1E9\U0001F1EA"}));
  // The result holds strings of its own, so the stray byte can come back as the three-byte U+FFFD,
  // which a view into the input could not show.
  EXPECT_EQ(Text::characters("x\xff"), (std::vector<std::string>{"x", "\uFFFD"}));
}

TEST(Text, ClipCutsBetweenCharactersInsideTheLimit) {
  const std::string emoji = "\U0001F600";
  EXPECT_EQ(Text::clip(repeat(emoji, 4000), 4000), repeat(emoji, 4000));
  // The ellipsis counts towards the limit: 4001 characters against 4000 leave 3999 and the
  // ellipsis. Four-byte emoji show that the limit is not in bytes.
  EXPECT_EQ(Text::clip(repeat(emoji, 4001), 4000), repeat(emoji, 3999) + "\u2026");
  EXPECT_EQ(Text::clip("abc", 1), "\u2026");
  // A limit of 0 still gives the ellipsis when text is lost, so the result is then one character
  // over the limit. Empty text loses nothing and stays empty.
  EXPECT_EQ(Text::clip("abc", 0), "\u2026");
  EXPECT_EQ(Text::clip("", 0), "");
  // Four scalars but two characters, so this fits uncut.
  EXPECT_EQ(Text::clip("e\u0301e\u0301", 2), "e\u0301e\u0301");
  // A prefix gets no ellipsis. CR LF is one character, so two characters are three bytes here.
  EXPECT_EQ(Text::prefix("a\r\nbc", 2), "a\r\n");
}

TEST(Text, RepairsIllFormedUTF8) {
  EXPECT_TRUE(Text::isValidUTF8("h\u00e9llo \U0001F600"));
  // In turn: an overlong form, a surrogate, a value above U+10FFFF, and a sequence that ends too
  // early.
  for (std::string bad : {"\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "abc\xe2\x82"}) {
    EXPECT_FALSE(Text::isValidUTF8(bad));
    EXPECT_TRUE(Text::isValidUTF8(Text::toValidUTF8(bad)));
  }
  EXPECT_EQ(Text::toValidUTF8("a\xe2\x82z"), "a\uFFFDz");  // one replacement per maximal subpart
  // Three stray bytes are three characters, one over the limit of 2, so one replacement and the
  // ellipsis remain.
  EXPECT_EQ(Text::clip("\xff\xff\xff", 2), "\uFFFD\u2026");
}

TEST(Text, TrimsWhiteSpaceAndLineBreaks) {
  EXPECT_EQ(Text::trimmed(" \t\r\n\u00a0\u2028 note \u3000\u0085"), "note");
  EXPECT_EQ(Text::trimmed("\u200Bx"), "\u200Bx");  // zero-width space is not white space
  EXPECT_EQ(Text::trimmed(" \n "), "");
  // A run of line breaks becomes one space and a break at the end leaves nothing, while the tab
  // and space inside a line are kept.
  EXPECT_EQ(Text::joinedLines("a\n\n\r\nb\u2029c\t d\n"), "a b c\t d");
  EXPECT_EQ(Text::joinedLines("\n\r\n\u2028"), "");
  EXPECT_EQ(Text::lowercased("CONDUCTOR \u00C9"), "conductor \u00e9");
  // Upper-casing can lengthen the text, as sharp s becomes SS, so the result cannot be built in
  // place one scalar at a time.
  EXPECT_EQ(Text::uppercased("conductor \u00e9 stra\u00dfe"), "CONDUCTOR \u00C9 STRASSE");
  EXPECT_EQ(Text::uppercased("istanbul"), "ISTANBUL");  // root locale: no dotted capital I
}

// The device row's iPad test: case and accents ignored, composed or decomposed, anywhere in the
// name.
TEST(Text, FindsAPartIgnoringCaseAndDiacritics) {
  struct Case {
    std::string text, part;
    bool contains;
  } cases[] = {
      {"Work iPad", "ipad", true},
      {"IPAD mini", "ipad", true},
      {"iPadOS test", "ipad", true},
      {"i\u00c0d Pro", "iad", true},         // precomposed capital A with grave
      {"ipa\u0301d", "ipad", true},          // decomposed accent inside the word
      {"\u00cdPAD", "ipad", true},           // accented capital I
      {"Tablet", "ipad", false},
      {"iPhone 15", "ipad", false},
      {"i Pad", "ipad", false},
      {"", "ipad", false},
      {"anything", "", true},
      {"STRASSE", "stra\u00dfe", true},      // full case folding
  };
  // An empty part is found in any text, while empty text holds no "ipad". Only case and accents
  // are ignored: the space in "i Pad" still prevents a match.
  for (const auto& c : cases) {
    EXPECT_EQ(Text::containsIgnoringCaseAndDiacritics(c.text, c.part), c.contains) << c.text << " / " << c.part;
  }
}

TEST(Text, ComparesCanonicalForms) {
  // U+1E69 decomposes to s, dot below, dot above. Canonical ordering sorts the two marks, so both
  // typed orders compare equal to it.
  struct Case {
    std::string a, b;
    bool equal;
  } cases[] = {
      {"caf\u00e9", "cafe\u0301", true},
      {"\u1e69", "s\u0323\u0307", true},       // combining marks in either order
      {"s\u0307\u0323", "s\u0323\u0307", true},
      {"\u212b", "\u00c5", true},               // angstrom sign is a singleton
      {"\ufb01", "fi", false},                  // compatibility only, not canonical
      {"abc", "abd", false},
      {"", "", true},
      {"a\xff", "a\uFFFD", true},
  };
  for (const auto& c : cases) EXPECT_EQ(Text::canonicallyEquivalent(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

// The two properties are told apart: U+200B and U+FEFF are ignorable but not white space, and the
// control character U+0007 is neither.
TEST(Text, WhiteSpaceAndDefaultIgnorableScalars) {
  struct Case {
    char32_t scalar;
    bool whiteSpace;
    bool ignorable;
  } cases[] = {
      {U'a', false, false},      {U'\U0001F600', false, false}, {U' ', true, false},       {U'\t', true, false},
      {U'\u3000', true, false},  {U'\u0085', true, false},      {U'\u200B', false, true},  {U'\uFEFF', false, true},
      {U'\u00AD', false, true},  {U'\u0007', false, false},     {U'\U000E0001', false, true}, {U'\u115F', false, true},
  };
  for (const auto& c : cases) {
    // The cast makes a failure print the code point in hex; C++20 deletes the output of a char32_t
    // to a narrow stream.
    EXPECT_EQ(Text::isWhiteSpace(c.scalar), c.whiteSpace) << std::hex << static_cast<std::uint32_t>(c.scalar);
    EXPECT_EQ(Text::isDefaultIgnorable(c.scalar), c.ignorable) << std::hex << static_cast<std::uint32_t>(c.scalar);
  }
}

TEST(Text, TellsNumbersInEveryScript) {
  // Beyond ASCII digits these are an Arabic-Indic digit, the fraction one half and a Roman
  // numeral, so the test goes wider than decimal digits.
  for (char32_t number : {U'0', U'9', U'\u0663', U'\u00bd', U'\u2167'}) EXPECT_TRUE(Text::isNumber(number));
  for (char32_t other : {U'a', U'-', U'\u00e9', U'.', U' '}) EXPECT_FALSE(Text::isNumber(other));
}

// What makes two scalars one character: ICU's grapheme clusters are the reference.
TEST(Text, TellsScalarsThatJoinTheirNeighbour) {
  for (char32_t after : {U'\u0301', U'\u20DD', U'\uFE0F', U'\u200D', U'\u0903', U'\U0001F3FD', U'\U000E0041'}) {
    EXPECT_TRUE(Text::joinsPreviousCharacter(after)) << std::hex << static_cast<std::uint32_t>(after);
    // Cross-checks the answer with the real segmentation: a quote followed by a joining scalar
    // must count as one character.
    EXPECT_EQ(Text::count(std::string("\"") + Text::fromScalars(std::u32string(1, after))), 1u);
  }
  for (char32_t before : {U'\u0600', U'\u0D4E', U'\U000110BD'}) {
    EXPECT_TRUE(Text::joinsNextCharacter(before)) << std::hex << static_cast<std::uint32_t>(before);
    // The same in the other direction: the scalar in front takes the semicolon into its own
    // character.
    EXPECT_EQ(Text::count(Text::fromScalars(std::u32string(1, before)) + ";"), 1u);
  }
  // U+200B is default ignorable and yet joins nothing, so the two properties must not be used for
  // each other.
  for (char32_t other : {U'a', U'"', U'\n', U'\u00e9', U'\U0001F44D', U'\u200B'}) {
    EXPECT_FALSE(Text::joinsPreviousCharacter(other)) << std::hex << static_cast<std::uint32_t>(other);
    EXPECT_FALSE(Text::joinsNextCharacter(other)) << std::hex << static_cast<std::uint32_t>(other);
  }
}

}  // namespace
}  // namespace velmo
