/*
 * Checks three readings of the patch text that Codex writes. `files` splits it into sections with
 * an action, a path and raw lines; `summary` gives one line per file; `diff` gives a `RequestDiff`
 * when the patch is about a single file whose lines can be shown. The patches are mostly put
 * together with `joined`, and each table compares whole results, so extra or missing lines fail as
 * well.
 */
#include "VelmoCore/Diffs/CodexPatch.h"

#include "tests/VelmoCore/Printers.h"

#include <gtest/gtest.h>

namespace velmo {
namespace {

using Action = CodexPatch::File::Action;
using File = CodexPatch::File;

// Puts `end` after the last line too. A case about a missing final line feed therefore has to
// spell out its text, and passing "\r\n" gives the same patch with Windows line ends.
std::string joined(std::initializer_list<std::string_view> lines, std::string_view end = "\n") {
  std::string out;
  for (auto line : lines) {
    out += line;
    out += end;
  }
  return out;
}

// A section starts at an Add, Update or Delete header and runs to the next header or the end
// marker. The path is trimmed of Unicode blanks too, here U+3000 and U+00A0, and if nothing
// remains the lines below it, such as "+dropped", belong to no file.
TEST(CodexPatch, ReadsFileSections) {
  struct Case {
    const char* name;
    std::string patch;
    // In patch order and not merged: two headers for `a.c` give two entries.
    std::vector<File> files;
  } cases[] = {
      {"one update",
       joined({"*** Begin Patch", "*** Update File: /w/a.c", "@@ fn", " x", "-y", "+z", "*** End Patch"}),
       {{Action::update, "/w/a.c", {"@@ fn", " x", "-y", "+z"}}}},
      {"CRLF line ends",
       joined({"*** Begin Patch", "*** Update File: /w/a.c", "@@ fn", " x", "-y", "+z", "*** End Patch"}, "\r\n"),
       {{Action::update, "/w/a.c", {"@@ fn", " x", "-y", "+z"}}}},
      {"several files, lines outside sections dropped",
       joined({"stray", "*** Add File: /w/src/new.c", "+int x;", "*** Delete File: /w/old.c",
               "*** Update File: /w/README.md", "-a", "+b", "*** End Patch", "after"}),
       {{Action::add, "/w/src/new.c", {"+int x;"}}, {Action::remove, "/w/old.c", {}}, {Action::update, "/w/README.md", {"-a", "+b"}}}},
      {"blank path opens nothing",
       joined({"*** Add File: \t\u3000 ", "+dropped", "*** Update File:  \tb.c\u00a0", "+kept"}),
       {{Action::update, "b.c", {"+kept", ""}}}},
      {"other markers ignored",
       joined({"*** Update File: a.c", "-old", "*** Move to: b.c", "+new", "*** End of File", "*** End Patchwork"}),
       {{Action::update, "a.c", {"-old", "+new"}}}},
      {"repeated header, no end marker, no final line feed",
       "*** Update File: a.c\n+1\n*** Update File: a.c\n+2",
       {{Action::update, "a.c", {"+1"}}, {Action::update, "a.c", {"+2"}}}},
      {"header needs the blank after the marker", joined({"***Add File: a.c", "*** Add File:a.c", "+x"}), {}},
      {"no header", joined({"just", "text"}), {}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(CodexPatch::files(c.patch), c.files) << c.name;
}

TEST(CodexPatch, SummaryListsEveryFile) {
  const std::string patch = joined({"*** Begin Patch", "*** Add File: /w/src/new.c", "+x", "*** Update File: /w/README.md",
                                    "-a", "+b", "*** Delete File: /elsewhere/old.c", "*** End Patch"});
  // A path inside the folder is shortened, one outside stays whole.
  EXPECT_EQ(CodexPatch::summary(patch, "/w"), "Add src/new.c\nUpdate README.md\nDelete /elsewhere/old.c");
  EXPECT_EQ(CodexPatch::summary(patch, std::nullopt), "Add /w/src/new.c\nUpdate /w/README.md\nDelete /elsewhere/old.c");
  // A slash at the end of the folder makes no difference.
  EXPECT_EQ(CodexPatch::summary("*** Delete File: /w/old.c\n", "/w/"), "Delete old.c");
  // No section means no summary, not an empty one.
  EXPECT_EQ(CodexPatch::summary("not a patch", "/w"), std::nullopt);
}

// Deletions, patches of several files and patches without a shown line give no diff. Text after
// "@@" is left out, a leading "@@" is not shown, and a later one becomes a bare separator between
// hunks.
TEST(CodexPatch, DiffShowsThePatchLinesOfOneFile) {
  struct Case {
    const char* name;
    std::string patch;
    std::optional<RequestDiff> diff;
  } cases[] = {
      {"update", joined({"*** Begin Patch", "*** Update File: /w/a.c", "@@ fn", " x", "-y", "+z", "*** End Patch"}),
       RequestDiff("a.c", false, {" x", "-y", "+z"}, 0)},
      {"two hunks",
       joined({"*** Update File: /w/a.c", "@@ one", " a", "-b", "@@ two", "+c", "", "\\ No newline at end of file", "@@"}),
       // The separator left at the end is dropped and counted.
       RequestDiff("a.c", false, {" a", "-b", "@@", "+c"}, 1)},
      {"add", joined({"*** Add File: /w/new.c", "+one", "+two", "*** End Patch"}), RequestDiff("new.c", true, {"+one", "+two"}, 0)},
      {"delete", joined({"*** Delete File: /w/old.c", "-gone"}), std::nullopt},
      {"two files", joined({"*** Add File: /w/a", "+a", "*** Add File: /w/b", "+b"}), std::nullopt},
      {"nothing to show", joined({"*** Update File: /w/a.c", "@@", "", "text"}), std::nullopt},
      {"no file", "*** Begin Patch\n*** End Patch\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(CodexPatch::diff(c.patch, "/w"), c.diff) << c.name;

  // The same cut and caps as every edit diff.
  std::string big = "*** Add File: /w/big\n+" + std::string(300, 'x') + "\n";
  // Makes 131 lines in all: the long one and 130 short ones.
  for (int i = 0; i < 130; ++i) big += "+l\n";
  const auto diff = CodexPatch::diff(big, "/w");
  ASSERT_TRUE(diff);
  // The line of 301 characters is cut to 240: the plus sign, 238 letters and the ellipsis.
  EXPECT_EQ(diff->lines.front(), "+" + std::string(238, 'x') + "\u2026");
  EXPECT_EQ(diff->lines.size(), RequestDiff::maxLines);
  // 131 lines less the 120 that are shown.
  EXPECT_EQ(diff->moreLines, 11);
}

}  // namespace
}  // namespace velmo
