/*
 * Pins down how Markdown is turned into plain text, mostly through tables of input and expected
 * output run by one helper. The expectations follow the conversion from whole lines (markers,
 * tables, fences) to marks inside a line (emphasis, code, links), then turn to the helper steps
 * for code spans and escapes, and to the shortened excerpt. The last tests cover parallel use,
 * very long lines and ill-formed bytes, where the text must still come out whole.
 */
#include "VelmoShared/Text/MarkdownText.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace velmo {
namespace {

struct Case {
  const char* markdown;
  const char* plain;
};

void expectPlain(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(MarkdownText::plain(c.markdown), c.plain) << c.markdown;
}

// Markers may be stacked, so "> - [x] done" loses all three. A heading needs one to six hashes and
// a space, which keeps "#hashtag". "- - -" goes as a whole, whereas "- -" loses only its bullet
// and leaves "-". Lines left empty are dropped, so paragraphs end up one line break apart.
TEST(MarkdownText, BlockMarkersGoAndTheirWordsStay) {
  expectPlain({
      {"# Title\n* item\n>> quoted", "Title\nitem\nquoted"},
      {"## Closing hashes ##", "Closing hashes"},
      {"###### six\n####### seven", "six\n####### seven"},
      {"#hashtag", "#hashtag"},
      {"> - [x] done\n+ [ ] todo\n- [X] Shouted", "done\ntodo\nShouted"},
      {"1. numbered stays", "1. numbered stays"},
      {"---\n***\n_ _ _\n- - -\n--\nbetween\n-\n- -", "between\n-\n-"},
      {"[1]: https://example.com\n[label]: <x>\n[not a def]:nospace", "[not a def]:nospace"},
      {"MEDIA:/tmp/a.png\nmedia: x\nMedia:y\n::directive\nkept: MEDIA:", "kept: MEDIA:"},
      {"  \t indented \t \n\n\n   \nnext", "indented\nnext"},
      {"", ""},
      {"\n\n \t\n", ""},
  });
}

// An outer pipe or a separator row marks a table; a bare "a | b" is ordinary text. Empty cells are
// left out so that no dangling dot remains, and a pipe inside a code span still divides cells.
TEST(MarkdownText, TablesBecomeCellsJoinedByMiddleDots) {
  expectPlain({
      {"| a | b |\n|---|:---:|\n| c |  |", "a \u00B7 b\nc"},
      {"a | b |\n--|--", "a \u00B7 b"},
      {"a | b", "a | b"},
      {"| **bold** cell | `x|y` |", "bold cell \u00B7 x \u00B7 y"},
  });
}

// A fence closes only on its own character, so "```" inside "~~~" is content. The opening line is
// dropped with everything on it, and an unclosed fence runs to the end of the text. Blank lines
// inside are still removed.
TEST(MarkdownText, FencedCodeIsKeptVerbatim) {
  expectPlain({
      {"```swift\n  let x = **y** [a](b) `c` \\* \n\n   \n```\nafter *e*", "let x = **y** [a](b) `c` \\*\nafter e"},
      {"~~~\n```\n# not a heading\n~~~\n*b*", "```\n# not a heading\nb"},
      {"  ```\n> quoted\n  ```  trailing words close it\n> out", "> quoted\nout"},
      {"```\nnever closed\n| a | b |", "never closed\n| a | b |"},
      {"```inline``` opens a fence\ntext", "text"},
  });
}

TEST(MarkdownText, EmphasisMarkersGoButInnerPunctuationStays) {
  expectPlain({
      {"**bold**, *italic*, ~~struck~~, __strong__, _em_", "bold, italic, struck, strong, em"},
      {"***both*** and **_nested_** and *__mixed__*", "both and nested and mixed"},
      {"snake_case_name and __init__.py", "snake_case_name and init.py"},
      {"2*3*4 and 2 * 3 * 4", "2*3*4 and 2 * 3 * 4"},
      {"** not bold ** and * no *", "** not bold ** and * no *"},
      {"**unclosed and *open", "**unclosed and *open"},
      {"l\u00e4ngere_w\u00f6rter_hier and _\u00e9t\u00e9_", "l\u00e4ngere_w\u00f6rter_hier and \u00e9t\u00e9"},
  });
}

// A backslash goes only before punctuation that it can escape, so "\a" and a final backslash stay.
TEST(MarkdownText, EscapesShowTheCharacterWithoutTakingEffect) {
  expectPlain({
      {"\\*not italic\\* and \\_not\\_", "*not italic* and _not_"},
      {"\\# not removed? \\[x](y)", "# not removed? [x](y)"},
      {"\\a stays, \\\\ is one, \\` tick", "\\a stays, \\ is one, ` tick"},
      {"ends with \\", "ends with \\"},
      {"**\\*star\\***", "*star*"},
  });
}

TEST(MarkdownText, CodeSpansKeepTheirContents) {
  expectPlain({
      {"use `a*b*c` or `_x_` here", "use a*b*c or _x_ here"},
      {"a lone ` tick *em*", "a lone ` tick em"},
      {"``code with ` tick`` done", "code with ` tick done"},
      {"`` unmatched ` run", "`` unmatched ` run"},
      {"`  padded  `", "padded"},
  });
  // Parts alternate between text and code, starting and ending with text, so odd positions are
  // code. Empty strings keep that order: "`x`" gives "", "x", "". A span closes only on a run of
  // as many backticks as opened it; an unmatched run stays in the text.
  struct Split {
    const char* line;
    std::vector<std::string> parts;
  } splits[] = {
      {"a `b` c", {"a ", "b", " c"}},
      {"`x`", {"", "x", ""}},
      {"`a` `b`", {"", "a", " ", "b", ""}},
      {"a ``b`c`` d", {"a ", "b`c", " d"}},
      {"a `` b ` c", {"a `` b ` c"}},
      {"x ``` y `` z ```", {"x ", "y `` z", ""}},
      {"", {""}},
  };
  for (const auto& s : splits) EXPECT_EQ(MarkdownText::splitCode(s.line), s.parts) << s.line;
}

TEST(MarkdownText, LinksImagesAndBreaksLeaveTheirText) {
  expectPlain({
      {"[text](https://x.com/a_(b)) ![alt](i.png) <https://y.z/p?q=1>", "text alt https://y.z/p?q=1"},
      {"[titled](u \"The title\") and [ref][1] and [empty ref][]", "titled and ref and empty ref"},
      {"![](empty-alt.png)end", "end"},
      {"<mailto:a@b.c> and <ftp://no> and <b>", "mailto:a@b.c and <ftp://no> and <b>"},
      {"a<BR/>b<br>c<Br />d", "a b c d"},
      {"[**bold link**](u)", "bold link"},
      {"[not a link] (u)", "[not a link] (u)"},
  });
}

TEST(MarkdownText, AllLineEndingsSplitLines) {
  expectPlain({
      {"one\r\ntwo\rthree\nfour", "one\ntwo\nthree\nfour"},
      {"a\u2028b\u2029c\u0085d\fe\vf", "a\nb\nc\nd\ne\nf"},
      {"```\r\ncode\r\n```\r\n*x*\r\n", "code\nx"},
      {"\u00a0\u3000wide\u2003", "wide"},
  });
}

// An escaped character is moved to a private-use code point, 0xF0000 plus its ASCII value: "*" is
// 0x2A and becomes U+F002A. Later patterns cannot take it for a marker, and restoreEscapes brings
// it back at the end.
TEST(MarkdownText, EscapeStandInsRoundTrip) {
  EXPECT_EQ(MarkdownText::mapEscapes("\\*"), "\U000F002A");
  EXPECT_EQ(MarkdownText::mapEscapes("\\>\\z\\"), "\U000F003E\\z\\");
  EXPECT_EQ(MarkdownText::restoreEscapes(MarkdownText::mapEscapes("a\\_b\\~")), "a_b~");
  // No value means that the line contributes nothing, as opposed to a line with text.
  EXPECT_EQ(MarkdownText::block("   "), std::nullopt);
  EXPECT_EQ(MarkdownText::block("> ## x"), "x");
}

// The limit includes the ellipsis: at 10, nine characters of "Hello wonderful world" remain. At 7
// the cut falls after "Hello ", and the trailing space goes too. Characters are counted as seen,
// so a thumb with a skin tone is one. No-break spaces are not folded, and too small a limit still
// gives the ellipsis unless the text is empty.
TEST(MarkdownText, ExcerptFoldsAndCutsByCharacters) {
  struct Excerpt {
    const char* text;
    int limit;
    const char* expected;
  } cases[] = {
      {"Hello wonderful world", 10, "Hello won\u2026"},
      {"Hello my friend", 7, "Hello\u2026"},
      {"# Short", 10, "Short"},
      {"exactly10!", 10, "exactly10!"},
      {"two\n\n  lines\tand\u2003spaces", 100, "two lines and spaces"},
      {"no\u00a0break\u202fhere\u2007ok", 100, "no\u00a0break\u202fhere\u2007ok"},
      {"\U0001F44D\U0001F3FD\U0001F44D\U0001F3FD\U0001F44D\U0001F3FD", 2, "\U0001F44D\U0001F3FD\u2026"},
      {"abc", 1, "\u2026"},
      {"abc", 0, "\u2026"},
      {"", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(MarkdownText::excerpt(c.text, c.limit), c.expected) << c.text << " / " << c.limit;
}

TEST(MarkdownText, ConvertsOnManyThreadsAtOnce) {
  const std::string input = "# T\n**b** *i* [l](u) `c` | x | y |\n```\n*v*\n```";
  const std::string expected = "T\nb i l c \u00B7 x \u00B7 y\n*v*";
  std::vector<std::thread> threads;
  // Each thread adds only to its own slot and the slots are read after the joins, so the counters
  // need no lock.
  std::vector<int> wrong(8, 0);
  for (std::size_t t = 0; t < wrong.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) wrong[t] += MarkdownText::plain(input) != expected;
    });
  }
  for (auto& thread : threads) thread.join();
  for (const int w : wrong) EXPECT_EQ(w, 0);
}

// Markers that never close make the patterns backtrack over the whole line; the work is
// bounded, and neither the matches before nor the text after are lost.
TEST(MarkdownText, LongLinesKeepTheirMatchesAndTheirText) {
  // Seventeen bytes are added per round until 64 KiB is passed. The piece ends in a space, so the
  // "x" appended below keeps that space from being trimmed off the line.
  std::string unclosed;
  while (unclosed.size() < 64 * 1024) unclosed += "**a *b _c ~~d [e ";
  EXPECT_EQ(MarkdownText::plain("**bold** [l](u) " + unclosed + "x"), "bold l " + unclosed + "x");

  // Here the markers do close, but around 200 KiB each, so a cap on the length of a match would
  // show.
  const std::string words(200 * 1024, 'w');
  EXPECT_EQ(MarkdownText::plain("**" + words + "** and *" + words + "* and [" + words + "](u)"),
            words + " and " + words + " and " + words);
}

TEST(MarkdownText, IllFormedUTF8IsRepairedNotThrown) {
  EXPECT_EQ(MarkdownText::plain("*a\xff*"), "a\uFFFD");
}

}  // namespace
}  // namespace velmo
