/*
 * Feeds StringsTable a text with comments, bare words, escapes and duplicates, then a series of
 * broken ones. Parsing is all or nothing: one error anywhere yields no table, while a text without
 * entries yields an empty one.
 */
#include "VelmoShared/Localization/StringsTable.h"

#include <gtest/gtest.h>

#include <map>

namespace velmo {
namespace {

// Keys that are not found are left out, so a missing entry shows up as a difference between the
// maps.
std::map<std::string, std::string> entries(const StringsTable& table, std::initializer_list<const char*> keys) {
  std::map<std::string, std::string> out;
  for (const char* key : keys) {
    if (const auto* value = table.find(key)) out[key] = *value;
  }
  return out;
}

TEST(StringsTable, ReadsEntriesCommentsAndEscapes) {
  // Nine entries give a size of 8, since the later "dup" replaces the earlier. A key alone is its
  // own value. A surrogate pair in order becomes one character; reversed, each half becomes
  // U+FFFD. Octal 101 is 65, the letter A.
  const auto table = StringsTable::parse(
      "\xEF\xBB\xBF/* Menu */\n"
      "\"menu.title\" = \"Velmo \\\"Dassik\\\"\";  // trailing comment\n"
      "\"multi\"\n  =\n \"line\\none\\ttab \\\\ back\";\n"
      "\"unicode\" = \"caf\\U00e9 \\UD83D\\UDE00 \u00fc\";\n"
      "bare.word = value-1;\n"
      "\"same\";\n"
      "\"dup\" = \"first\"; \"dup\" = \"second\";\n"
      "\"lone\" = \"\\UDE00\\UD83D\";\n"
      "\"octal\" = \"\\101\\7\";\n");
  ASSERT_TRUE(table);
  EXPECT_EQ(table->size(), 8u);
  EXPECT_EQ(entries(*table, {"menu.title", "multi", "unicode", "bare.word", "same", "dup", "lone", "octal"}),
            (std::map<std::string, std::string>{
                {"menu.title", "Velmo \"Dassik\""},
                {"multi", "line\none\ttab \\ back"},
                {"unicode", "caf\u00e9 \U0001F600 \u00fc"},
                {"bare.word", "value-1"},
                {"same", "same"},
                {"dup", "second"},
                {"lone", "\uFFFD\uFFFD"},
                {"octal", "A\a"},
            }));
  EXPECT_EQ(table->find("missing"), nullptr);
  EXPECT_EQ(StringsTable::parse("")->size(), 0u);
  EXPECT_EQ(StringsTable::parse("  // only a comment")->size(), 0u);
}

TEST(StringsTable, RefusesABrokenFileWhole) {
  // The first text starts with a complete entry, and even that one is not kept.
  for (const char* text : {
           "\"a\" = \"A\";\n\"b\" = \"B\"",  // no ";"
           "\"a\" = \"A",                    // unterminated text
           "\"a\" = ;",
           "\"a\" \"b\";",
           "/* open comment \"a\" = \"A\";",
           "= \"A\";",
           "\"a\" = \"\\U\";",
           "\"a\" = \"A\"; }",
       }) {
    EXPECT_FALSE(StringsTable::parse(text)) << text;
  }
  EXPECT_FALSE(StringsTable::load("/nonexistent/Localizable.strings"));
  EXPECT_FALSE(StringsTable::load("/"));
}

}  // namespace
}  // namespace velmo
