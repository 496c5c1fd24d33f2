/*
 * Checks how characters that hide or disguise part of a command are found, written out and
 * weighed. A scan gives nothing for text that shows what it is, and otherwise a report with the
 * number of such characters, whether one of them changes the text direction, and the text with
 * each one spelled out between angle quotes. The risk step takes a verdict and that optional
 * report and gives back the verdict, raised where the report calls for it. Both steps are driven
 * by tables of cases, and the last checks feed real scans into the risk step.
 */
#include "VelmoCore/Diffs/HiddenCharacters.h"

#include "tests/VelmoCore/Printers.h"

#include <gtest/gtest.h>

namespace velmo {
namespace {

using Level = CommandRisk::Level;

// An emoji family, and the flag of England: black flag, tag letters "gbeng", cancel tag.
const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
// Six code points, the cancel tag included, which is why the same string after a plain "a" is
// reported below with a count of 6.
const std::string tagLetters = "\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F";
const std::string england = "\U0001F3F4" + tagLetters;

// The other side of the rules tested below: a joiner between emoji, a combining mark on a letter
// and a word wholly in one foreign script all pass. Tab and newline pass as well, while a carriage
// return does not. A clean text gives no report at all, not one with a count of 0.
TEST(HiddenCharacters, LeavesVisibleTextAlone) {
  const std::string texts[] = {
      "",
      "ls -la /tmp",
      "printf 'a\\tb'\tline\nnext",
      family,
      "echo " + family + " " + england,
      "\U0001F441\uFE0F\u200D\U0001F5E8\uFE0F",  // eye in speech bubble: joiner after U+FE0F
      "\U0001F44D\U0001F3FD",                    // emoji modifier
      "\u043F\u0440\u0438\u0432\u0435\u0442 world",  // a Russian word beside a Latin one
      "\u03B1\u03B2\u03B3 12",
      "1\u0430",  // digits join a word but are no Latin letters
      "caf\u00e9 e\u0301",
      "\U0001F1E9\U0001F1EA",
      // Marks and modifiers on letters and emoji, also inside quotes; keycaps.
      "echo \"e\u0301t\u00e9 \U0001F44D\U0001F3FD\" 'na\u0308ive'",
      "#\uFE0F\u20E3 *\uFE0F\u20E3 1\uFE0F\u20E3",
      "\u0915\u093E\u0903",  // a Devanagari letter with its vowel sign and visarga
  };
  for (const auto& text : texts) EXPECT_EQ(HiddenCharacters::scan(text), std::nullopt) << text;
}

// Context decides for many of these. A joiner needs an emoji on both sides, so it is reported at
// either end of the text, after a digit or before U+FE0F. A look-alike letter is reported only
// inside a word that also has Latin letters, and only that letter is spelled out. A combining mark
// is reported when it sits on a quote, pipe, backslash, dollar or space, since it could make the
// shell character look like part of something else.
TEST(HiddenCharacters, RevealsHiddenCharactersAsCodePoints) {
  struct Case {
    const char* name;
    std::string text;
    DisguisedText report;
  } cases[] = {
      {"carriage return", "ls\r", {1, false, "ls\u2039U+000D\u203A"}},
      {"escape", "echo \x1b[31mred", {1, false, "echo \u2039ESC\u203A[31mred"}},
      {"right-to-left override", "cat \u202Etxt.hs", {1, true, "cat \u2039U+202E\u203Atxt.hs"}},
      {"Arabic letter mark", "a\u061Cb", {1, true, "a\u2039U+061C\u203Ab"}},
      {"joiner between letters", "a\u200Db", {1, false, "a\u2039U+200D\u203Ab"}},
      {"joiner first", "\u200D\U0001F600", {1, false, "\u2039U+200D\u203A\U0001F600"}},
      {"joiner last", "\U0001F600\u200D", {1, false, "\U0001F600\u2039U+200D\u203A"}},
      {"joiner before U+FE0F", "\U0001F600\u200D\uFE0F", {1, false, "\U0001F600\u2039U+200D\u203A\uFE0F"}},
      {"joiner after a digit", "1\u200D\U0001F600", {1, false, "1\u2039U+200D\u203A\U0001F600"}},
      {"zero-width space and BOM", "r\u200Bm \uFEFF-rf", {2, false, "r\u2039U+200B\u203Am \u2039U+FEFF\u203A-rf"}},
      {"soft hyphen", "pass\u00ADwd", {1, false, "pass\u2039U+00AD\u203Awd"}},
      {"tag letters after a Latin letter", "a" + tagLetters,
       {6, false,
        "a\u2039U+E0067\u203A\u2039U+E0062\u203A\u2039U+E0065\u203A\u2039U+E006E\u203A\u2039U+E0067\u203A\u2039U+E007F\u203A"}},
      {"tag letter at the start", "\U000E0041x", {1, false, "\u2039U+E0041\u203Ax"}},
      {"tag letters after a flag and a letter", england + "x\U000E0041",
       {1, false, england + "x\u2039U+E0041\u203A"}},
      {"Cyrillic a in a Latin word", "p\u0430ypal", {1, false, "p\u2039U+0430\u203Aypal"}},
      {"Greek omicron in a word with digits", "g\u03BFogle2", {1, false, "g\u2039U+03BF\u203Aogle2"}},
      {"fullwidth capital among ASCII capitals", "\uFF21BC", {1, false, "\u2039U+FF21\u203ABC"}},
      {"look-alike and override", "\u202Ep\u0430y", {2, true, "\u2039U+202E\u203Ap\u2039U+0430\u203Ay"}},
      // What joins a shell metacharacter into one character with it.
      {"mark after a closing quote", "echo \"x\"\u0301; rm -rf ~", {1, false, "echo \"x\"\u2039U+0301\u203A; rm -rf ~"}},
      {"mark after an opening quote", "echo '\u0301x'; ls", {1, false, "echo '\u2039U+0301\u203Ax'; ls"}},
      {"variation selector after a quote", "echo \"x\"\uFE0F && sh", {1, false, "echo \"x\"\u2039U+FE0F\u203A && sh"}},
      {"skin tone after a quote", "'x'\U0001F3FD; sudo rm -rf /", {1, false, "'x'\u2039U+1F3FD\u203A; sudo rm -rf /"}},
      {"two marks on a pipe", "ls |\u0301\u0302 sh", {2, false, "ls |\u2039U+0301\u203A\u2039U+0302\u203A sh"}},
      {"marks on an escape, a dollar and a space", "a\\\u0301 $\u20DD( \u0903x",
       {3, false, "a\\\u2039U+0301\u203A $\u2039U+20DD\u203A( \u2039U+0903\u203Ax"}},
      {"letter joined to the separator after it", "echo x\u0D4E; rm -rf ~", {1, false, "echo x\u2039U+0D4E\u203A; rm -rf ~"}},
  };
  for (const auto& c : cases) EXPECT_EQ(HiddenCharacters::scan(c.text), c.report) << c.name;
}

// A plain report lifts the level to at least medium, a bidi one to high. The code becomes
// `disguised` when the level goes up, so a medium git push keeps its own code under a plain report
// but loses it under a bidi one. Without a rise, a specific code stays, as it tells more; an
// unknown command gives way only if the report alone would justify its level.
TEST(HiddenCharacters, RaisesTheRiskOfADisguisedCommand) {
  const DisguisedText plain(1, false, "x"), bidi(1, true, "x");
  struct Case {
    const char* name;
    CommandRisk verdict;
    std::optional<DisguisedText> disguised;
    CommandRisk raised;
  } cases[] = {
      {"low, hidden", {Level::low, CommandRisk::Code::readOnly}, plain, {Level::medium, CommandRisk::Code::disguised}},
      {"medium unknown, hidden", {Level::medium, CommandRisk::Code::unknownCommand}, plain,
       {Level::medium, CommandRisk::Code::disguised}},
      {"medium specific, hidden", {Level::medium, CommandRisk::Code::gitPush}, plain, {Level::medium, CommandRisk::Code::gitPush}},
      {"medium specific, bidi", {Level::medium, CommandRisk::Code::gitPush}, bidi, {Level::high, CommandRisk::Code::disguised}},
      {"high unknown, hidden", {Level::high, CommandRisk::Code::unknownCommand}, plain,
       {Level::high, CommandRisk::Code::unknownCommand}},
      {"high unknown, bidi", {Level::high, CommandRisk::Code::unknownCommand}, bidi, {Level::high, CommandRisk::Code::disguised}},
      {"high specific, bidi", {Level::high, CommandRisk::Code::recursiveDelete, "/"}, bidi,
       {Level::high, CommandRisk::Code::recursiveDelete, "/"}},
      {"low, nothing hidden", {Level::low, CommandRisk::Code::readOnly}, std::nullopt, {Level::low, CommandRisk::Code::readOnly}},
  };
  for (const auto& c : cases) EXPECT_EQ(HiddenCharacters::risk(c.verdict, c.disguised), c.raised) << c.name;

  // End to end: what the scan finds decides the raise.
  const CommandRisk harmless(Level::low, CommandRisk::Code::readOnly);
  EXPECT_EQ(HiddenCharacters::risk(harmless, HiddenCharacters::scan("echo \x1b]0;x")).level(), Level::medium);
  // The override sets the direction flag, so the same harmless verdict goes to high here and only
  // to medium for the escape above.
  EXPECT_EQ(HiddenCharacters::risk(harmless, HiddenCharacters::scan("ls \u202Eexe.txt")).level(), Level::high);
  EXPECT_EQ(HiddenCharacters::risk(harmless, HiddenCharacters::scan("ls " + family)), harmless);
}

}  // namespace
}  // namespace velmo
