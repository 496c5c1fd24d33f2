/*
 * Checks how file edits are turned into the short line diffs shown with a permission request. The
 * tests climb from the parts to the whole: split cuts a text into lines, editScript aligns two
 * lists of lines, hunks trims the result to its changes with context, and make reads a tool's
 * input and applies the size limits. Lines carry a one-character marker for removed, added or
 * unchanged, and "@@" stands between separate hunks or edits. Comparison work is bounded by
 * maxComparedLines, and beyond it lines are listed without alignment.
 */
#include "VelmoCore/Diffs/EditDiff.h"
#include "tests/VelmoCore/Printers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>

namespace velmo {
namespace {

using ::testing::ElementsAre;
using ::testing::Each;
using ::testing::StartsWith;
using Lines = std::vector<std::string>;

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// "1\n2\n…\nn\n" with the given lines replaced by their upper-case-letter form.
std::string numbered(int n, std::map<int, std::string> replaced = {}) {
  std::string out;
  // Looks a line up before using operator[], which would insert an empty text for a missing
  // number. numbered(3, {{2, "B"}}) gives "1\nB\n3\n".
  for (int i = 1; i <= n; ++i) out += (replaced.count(i) ? replaced[i] : std::to_string(i)) + "\n";
  return out;
}

// A line feed ends a line and does not open another, so "a\nb\n" has two lines and "\n" has one
// empty line. Just the carriage return right before the line feed goes, which leaves "a\r" of
// "a\r\r\n".
TEST(EditDiff, SplitsAtLineFeedsAndDropsOneCarriageReturn) {
  struct Case {
    std::string text;
    Lines lines;
  } cases[] = {
      {"", {}},
      {"a\nb", {"a", "b"}},
      {"a\nb\n", {"a", "b"}},
      {"\n", {""}},
      {"a\n\n", {"a", ""}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\r\r\n", {"a\r"}},
  };
  for (const auto& c : cases) EXPECT_EQ(EditDiff::split(c.text), c.lines) << c.text;
}

TEST(EditDiff, ScriptPutsTheRemovalFirstOnATie) {
  // Keeping x or keeping y would both give one common line. Removing first settles it, so y is the
  // line that stays.
  EXPECT_THAT(EditDiff::editScript({"x", "y"}, {"y", "x"}), ElementsAre("-x", " y", "+x"));
  EXPECT_THAT(EditDiff::editScript({"a", "b", "c"}, {"a", "B", "c"}), ElementsAre(" a", "-b", "+B", " c"));
  // The common prefix is taken before the suffix. It uses up both old lines, so the repeated a and
  // b at the end count as added.
  EXPECT_THAT(EditDiff::editScript({"a", "b"}, {"a", "b", "c", "a", "b"}), ElementsAre(" a", " b", "+c", "+a", "+b"));
  EXPECT_THAT(EditDiff::editScript({}, {"n"}), ElementsAre("+n"));
  EXPECT_THAT(EditDiff::editScript({"o"}, {}), ElementsAre("-o"));
}

TEST(EditDiff, LongMiddlesAreListedWholeWithoutPairing) {
  // The equal lines are shifted by one so that neither prefix nor suffix takes them.
  for (std::size_t middle : {EditDiff::maxComparedLines, EditDiff::maxComparedLines + 1}) {
    Lines shared;
    // Makes middle - 1 shared lines. With "A" before them on the old side and "B" after them on
    // the new side, both middles have exactly middle lines.
    for (std::size_t i = 0; i + 1 < middle; ++i) shared.push_back("line " + std::to_string(i));
    Lines oldLines{"head", "A"}, newLines{"head"};
    oldLines.insert(oldLines.end(), shared.begin(), shared.end());
    newLines.insert(newLines.end(), shared.begin(), shared.end());
    oldLines.push_back("tail");
    newLines.insert(newLines.end(), {"B", "tail"});

    const Lines script = EditDiff::editScript(oldLines, newLines);
    Lines expected{" head"};
    if (middle <= EditDiff::maxComparedLines) {
      expected.push_back("-A");
      for (const auto& l : shared) expected.push_back(" " + l);
      expected.push_back("+B");
    } else {
      // Skips the head and the tail, which stay matched as prefix and suffix. Between them come
      // all removals, then all additions, with the shared lines listed twice.
      for (std::size_t i = 1; i + 1 < oldLines.size(); ++i) expected.push_back("-" + oldLines[i]);
      for (std::size_t i = 1; i + 1 < newLines.size(); ++i) expected.push_back("+" + newLines[i]);
    }
    expected.push_back(" tail");
    EXPECT_EQ(script, expected) << middle;
  }
}

TEST(EditDiff, HunksKeepTwoLinesOfContextAndSeparateGaps) {
  struct Case {
    const char* name;
    std::string oldText, newText;
    Lines lines;
  } cases[] = {
      {"equal texts", "a\nb\n", "a\nb\n", {}},
      {"lines 3 and 9 of 12", numbered(12), numbered(12, {{3, "C"}, {9, "I"}}),
       {" 1", " 2", "-3", "+C", " 4", " 5", "@@", " 7", " 8", "-9", "+I", " 10", " 11"}},
      {"lines 3 and 8 of 12", numbered(12), numbered(12, {{3, "C"}, {8, "H"}}),
       {" 1", " 2", "-3", "+C", " 4", " 5", " 6", " 7", "-8", "+H", " 9", " 10"}},
      {"middle of 20", numbered(20), numbered(20, {{10, "J"}}), {" 8", " 9", "-10", "+J", " 11", " 12"}},
      {"first line", "a\nb\nc\nd\n", "A\nb\nc\nd\n", {"-a", "+A", " b", " c"}},
      {"CRLF like LF", "1\r\n2\r\n3\r\n", "1\n2\nthree\n", {" 1", " 2", "-3", "+three"}},
  };
  for (const auto& c : cases) EXPECT_EQ(EditDiff::hunks(c.oldText, c.newText), c.lines) << c.name;
}

// The folder is cut just at a slash, so "/p" does not shorten "/pq/a.c". A path that would end up
// empty, such as "/p/", stays whole, and an empty or absent folder changes nothing.
TEST(EditDiff, DisplayPathCutsTheWorkingFolder) {
  struct Case {
    std::string path;
    std::optional<std::string> cwd;
    std::string shown;
  } cases[] = {
      {"/p/src/a.c", "/p", "src/a.c"}, {"/p/src/a.c", "/p/", "src/a.c"}, {"/p", "/p", "/p"},
      {"/p/", "/p", "/p/"},            {"/pq/a.c", "/p", "/pq/a.c"},     {"/p/a.c", std::nullopt, "/p/a.c"},
      {"/p/a.c", "", "/p/a.c"},        {"a.c", "/p", "a.c"},
  };
  for (const auto& c : cases) EXPECT_EQ(EditDiff::displayPath(c.path, c.cwd), c.shown) << c.path;
}

// The edits of one MultiEdit share one comparison budget: once a largest middle has spent it,
// a later edit is listed whole, however small, so many large edits cost no more than one.
TEST(EditDiff, MultiEditEditsShareOneComparisonBudget) {
  std::string shared;
  for (std::size_t i = 0; i + 1 < EditDiff::maxComparedLines; ++i) shared += "line " + std::to_string(i) + "\n";
  // "A" plus the shared lines on one side and the shared lines plus "B" on the other make both
  // middles exactly maxComparedLines long, which spends the budget in one edit.
  const nlohmann::json largest = {{"old_string", "A\n" + shared}, {"new_string", shared + "B\n"}};
  // A small edit that shows which way it was handled: aligned it gives "-x", " y", "+x", and
  // listed whole it gives "-x", "-y", "+y", "+x".
  const nlohmann::json swap = {{"old_string", "x\ny"}, {"new_string", "y\nx"}};
  // The last shared line has the number maxComparedLines - 2, so these literals hold for a limit
  // of 1500 and must change with it.
  const Lines largestHunks{"-A", " line 0", " line 1", "@@", " line 1497", " line 1498", "+B"};

  const auto diff = EditDiff::make("MultiEdit", {{"file_path", "/w/m.c"}, {"edits", {largest, swap}}}, "/w", nullptr);
  ASSERT_TRUE(diff);
  Lines expected = largestHunks;
  expected.insert(expected.end(), {"@@", "-x", "-y", "+y", "+x"});
  EXPECT_EQ(diff->lines, expected);

  // Each tool call has a budget of its own.
  nlohmann::json alone = largest;
  // An Edit has its path beside the texts, while a MultiEdit has one path for all its edits.
  alone["file_path"] = "/w/m.c";
  const auto edit = EditDiff::make("Edit", alone, "/w", nullptr);
  ASSERT_TRUE(edit);
  EXPECT_EQ(edit->lines, largestHunks);
  // Two small edits fit the budget together, so both are aligned. The "@@" separates the edits
  // even though neither has a gap inside.
  EXPECT_EQ(EditDiff::make("MultiEdit", {{"file_path", "/w/m.c"}, {"edits", {swap, swap}}}, "/w", nullptr)->lines,
            (Lines{"-x", " y", "+x", "@@", "-x", " y", "+x"}));
}

// A diff without lines and nullopt are different results: the first is a readable call that has
// nothing to show, the second an input that cannot be used. In a MultiEdit, an unchanged edit or
// one without new text is left out and adds no "@@", but an element that is not an object voids
// the whole call. Notebook sources are shown as added lines, except for a delete. Tool names must
// match by case.
TEST(EditDiff, MakeReadsTheFourToolShapes) {
  struct Case {
    const char* name;
    std::string tool;
    std::string input;
    std::optional<RequestDiff> diff;
  } cases[] = {
      {"edit", "Edit", R"({"file_path":"/w/a.c","old_string":"a\nb\nc","new_string":"a\nB\nc"})",
       RequestDiff("a.c", false, {" a", "-b", "+B", " c"}, 0)},
      {"edit, no change", "Edit", R"({"file_path":"/w/a.c","old_string":"x","new_string":"x"})",
       RequestDiff("a.c", false, {}, 0)},
      {"edit, empty old text", "Edit", R"({"file_path":"/w/a.c","old_string":"","new_string":"n"})",
       RequestDiff("a.c", false, {"+n"}, 0)},
      {"edit, no new text", "Edit", R"({"file_path":"/w/a.c","old_string":"x"})", std::nullopt},
      {"edit, numeric new text", "Edit", R"({"file_path":"/w/a.c","old_string":"x","new_string":1})", std::nullopt},
      {"edit, empty path", "Edit", R"({"file_path":"","old_string":"x","new_string":"y"})", std::nullopt},
      {"new file", "Write", R"({"file_path":"/w/new.c","content":"one\ntwo\n"})",
       RequestDiff("new.c", true, {"+one", "+two"}, 0)},
      {"new empty file", "Write", R"({"file_path":"/w/new.c","content":""})", RequestDiff("new.c", true, {}, 0)},
      {"write, no content", "Write", R"({"file_path":"/w/new.c"})", std::nullopt},
      {"notebook", "NotebookEdit", R"j({"notebook_path":"/w/n.ipynb","new_source":"x = 1\nprint(x)"})j",
       RequestDiff("n.ipynb", false, {"+x = 1", "+print(x)"}, 0)},
      {"notebook, mistyped mode", "NotebookEdit", R"({"notebook_path":"/w/n.ipynb","new_source":"x","edit_mode":3})",
       RequestDiff("n.ipynb", false, {"+x"}, 0)},
      {"notebook delete", "NotebookEdit", R"({"notebook_path":"/w/n.ipynb","new_source":"x","edit_mode":"delete"})",
       RequestDiff("n.ipynb", false, {}, 0)},
      {"notebook, no source", "NotebookEdit", R"({"notebook_path":"/w/n.ipynb"})", RequestDiff("n.ipynb", false, {}, 0)},
      {"notebook, no path", "NotebookEdit", R"({"new_source":"x"})", std::nullopt},
      {"multi edit", "MultiEdit",
       R"({"file_path":"/w/m.c","edits":[{"old_string":"a","new_string":"A"},{"old_string":"same","new_string":"same"},
           {"old_string":"b"},{"old_string":"b","new_string":"B"}]})",
       RequestDiff("m.c", false, {"-a", "+A", "@@", "-b", "+B"}, 0)},
      {"multi edit, nothing changes", "MultiEdit", R"({"file_path":"/w/m.c","edits":[{"old_string":"a","new_string":"a"}]})",
       RequestDiff("m.c", false, {}, 0)},
      {"multi edit, no edits", "MultiEdit", R"({"file_path":"/w/m.c","edits":[]})", std::nullopt},
      {"multi edit, edit not an object", "MultiEdit",
       R"({"file_path":"/w/m.c","edits":[{"old_string":"a","new_string":"A"},"x"]})", std::nullopt},
      {"multi edit, edits not a list", "MultiEdit", R"({"file_path":"/w/m.c","edits":{}})", std::nullopt},
      {"other tool", "edit", R"({"file_path":"/w/a.c","old_string":"a","new_string":"b"})", std::nullopt},
      {"input not an object", "Write", R"(["/w/a.c"])", std::nullopt},
  };
  for (const auto& c : cases) {
    // With no reader there is no old text, so the Write rows are shown as new files.
    EXPECT_EQ(EditDiff::make(c.tool, nlohmann::json::parse(c.input), "/w", nullptr), c.diff) << c.name;
  }
}

// The reader notes the paths it is asked for and knows just "/w/old.c". A Write on it is compared
// with the old text and is not marked as new.
TEST(EditDiff, WriteOverAnExistingFileShowsHunksAgainstIt) {
  std::vector<std::string> asked;
  const EditDiff::FileReader existing = [&](const std::string& path) -> std::optional<std::string> {
    asked.push_back(path);
    if (path == "/w/old.c") return numbered(12);
    return std::nullopt;
  };
  const auto input = [](std::string path, std::string content) {
    return nlohmann::json{{"file_path", path}, {"content", content}};
  };

  const auto diff = EditDiff::make("Write", input("/w/old.c", numbered(12, {{3, "C"}, {9, "I"}})), "/w", existing);
  ASSERT_TRUE(diff);
  EXPECT_EQ(*diff, RequestDiff("old.c", false, {" 1", " 2", "-3", "+C", " 4", " 5", "@@", " 7", " 8", "-9", "+I", " 10", " 11"}, 0));

  // Without a text to compare with, the whole content is new.
  EXPECT_EQ(EditDiff::make("Write", input("/w/gone.c", "a\nb"), "/w", existing), RequestDiff("gone.c", true, {"+a", "+b"}, 0));
  // The relative path is not joined with "/w" for the lookup. The reader does not know "old.c", so
  // the file counts as new.
  EXPECT_EQ(EditDiff::make("Write", input("old.c", "a"), "/w", existing), RequestDiff("old.c", true, {"+a"}, 0));
  // The reader gets the path exactly as the agent sent it, not the shown one.
  EXPECT_THAT(asked, ElementsAre("/w/old.c", "/w/gone.c", "old.c"));
}

TEST(EditDiff, LongLinesAreCutAndTheDiffIsCapped) {
  const std::string accented = "\u00e9";  // two bytes, one character
  const auto line = EditDiff::make("Write", {{"file_path", "/f"}, {"content", repeat(accented, 300)}}, std::nullopt, nullptr);
  ASSERT_TRUE(line);
  // The shown line has 240 characters: the marker, 238 accented letters and the ellipsis. Counting
  // bytes would cut much earlier, or in the middle of a letter.
  EXPECT_THAT(line->lines, ElementsAre("+" + repeat(accented, 238) + "\u2026"));

  // Lines: 130 short ones stop at the line cap.
  const auto many = EditDiff::make("Write", {{"file_path", "/f"}, {"content", repeat("x\n", 130)}}, std::nullopt, nullptr);
  ASSERT_TRUE(many);
  EXPECT_EQ(many->lines.size(), RequestDiff::maxLines);
  EXPECT_EQ(many->moreLines, 10);

  // Bytes: 100 lines of 200 bytes stop at the byte cap.
  const auto wide = EditDiff::make("Write", {{"file_path", "/f"}, {"content", repeat(repeat("w", 199) + "\n", 100)}},
                                   std::nullopt, nullptr);
  ASSERT_TRUE(wide);
  EXPECT_LE(wide->byteCount(), RequestDiff::maxBytes);
  // A line takes 201 bytes in this sum: the marker, 199 letters and one more byte per line. The
  // 100 lines stay below the line cap of 120, so the byte limit is what stops them.
  EXPECT_EQ(wide->lines.size(), (RequestDiff::maxBytes - 2) / 201);
  // Kept and dropped lines must add up to the 100 that were written, whichever cap took effect.
  EXPECT_EQ(static_cast<std::size_t>(wide->moreLines), 100 - wide->lines.size());
  EXPECT_THAT(wide->lines, Each(StartsWith("+")));
}

}  // namespace
}  // namespace velmo
