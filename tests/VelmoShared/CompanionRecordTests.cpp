/*
 * Pins the limits and JSON form of four value types: a risk, an offer, a disguised text and a
 * diff. Constructors bring text and counts into range, so the checks compare built values with
 * ones that are already normalised. Decoding replaces missing or mistyped fields with defaults and
 * throws DecodeError where the value as a whole is not an object. Encoded text is compared byte
 * for byte, with keys in alphabetical order. The capping methods return a shortened copy, and
 * their table rows sit right on the limits.
 */
#include "VelmoShared/Requests/AlwaysAllowOffer.h"
#include "VelmoShared/Requests/CommandRisk.h"
#include "VelmoShared/Requests/DisguisedText.h"
#include "VelmoShared/Requests/RequestDiff.h"
#include "VelmoShared/Coding/VelmoJSON.h"

#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

namespace velmo {
namespace {

using nlohmann::json;
using Level = CommandRisk::Level;

using testing::repeat;

TEST(CommandRisk, ClipsTheArgumentToOneLineOfSixtyCharacters) {
  // Sixty characters pass whole; 61 become 59 plus the ellipsis, which is 60 again. The accented
  // row shows that characters count, not bytes. A run of line breaks turns into one space and a
  // break at the end leaves none, while tabs and double spaces survive.
  struct Case {
    std::string argument;
    std::optional<std::string> stored;
  } cases[] = {
      {repeat("a", 60), repeat("a", 60)},
      {repeat("a", 61), repeat("a", 59) + "\u2026"},
      {repeat("\u00e9", 61), repeat("\u00e9", 59) + "\u2026"},
      {"one\n\ntwo", "one two"},
      {"one\r\ntwo\u2028three\u0085four", "one two three four"},
      {"tab\there  two", "tab\there  two"},
      {"\n\r\n\u2029", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CommandRisk(Level::medium, CommandRisk::Code::deletes, c.argument).argument(), c.stored) << c.argument;
  }
}

TEST(CommandRisk, JSON) {
  EXPECT_EQ(VelmoJSON::encode(CommandRisk(Level::medium, CommandRisk::Code::deletes, "notes.txt").toJSON()),
            R"({"argument":"notes.txt","code":"deletes","level":"medium"})");
  // Without an argument the key is left out, not written as null.
  EXPECT_EQ(VelmoJSON::encode(CommandRisk(Level::low, CommandRisk::Code::readOnly).toJSON()),
            R"({"code":"readOnly","level":"low"})");

  // A missing, unknown or mistyped level falls back to medium, and a missing code to
  // unknownCommand. A code given as a string is kept even if it is unfamiliar, and a numeric
  // argument is dropped.
  struct Case {
    json value;
    CommandRisk decoded;
  } cases[] = {
      {json::object(), CommandRisk(Level::medium, CommandRisk::Code::unknownCommand)},
      {{{"level", "severe"}}, CommandRisk(Level::medium, CommandRisk::Code::unknownCommand)},
      {{{"level", "high"}, {"code", "gitPush"}}, CommandRisk(Level::high, CommandRisk::Code::gitPush)},
      {{{"level", 2}, {"code", "custom"}, {"argument", 5}}, CommandRisk(Level::medium, "custom")},
      {{{"level", "low"}, {"code", "x"}, {"argument", "a\nb"}}, CommandRisk(Level::low, "x", "a b")},
  };
  for (const auto& c : cases) EXPECT_EQ(CommandRisk::fromJSON(c.value), c.decoded) << c.value.dump();
  // Decoding keeps an argument that clips to nothing as an empty one.
  EXPECT_EQ(CommandRisk::fromJSON(json{{"argument", "\n"}}).argument(), std::optional<std::string>(""));
  // Leniency covers the fields, not the container: an array is refused.
  EXPECT_THROW(CommandRisk::fromJSON(json::array()), DecodeError);
  // The levels are compared by order, so their declaration must keep rising from low to high.
  EXPECT_LT(Level::low, Level::medium);
  EXPECT_LT(Level::medium, Level::high);
  // Adding or removing a code means updating these two totals.
  EXPECT_EQ(CommandRisk::Code::all().size(), 25u);
  EXPECT_EQ(CommandRisk::Code::withArgument().size(), 13u);
}

TEST(AlwaysAllowOffer, NormalisesTheRuleAndDecodesLeniently) {
  EXPECT_EQ(AlwaysAllowOffer("session", repeat("r", 60)).rule, repeat("r", 60));
  EXPECT_EQ(AlwaysAllowOffer("session", repeat("r", 61)).rule, repeat("r", 59) + "\u2026");
  EXPECT_EQ(AlwaysAllowOffer("session", "npm test\n\nnpm run build\n").rule, "npm test npm run build");
  // A rule of nothing but breaks becomes an empty string, where a risk's argument would become
  // absent.
  EXPECT_EQ(AlwaysAllowOffer("session", "\n\n").rule, "");
  EXPECT_EQ(AlwaysAllowOffer::fromJSON(json::object()), AlwaysAllowOffer("", ""));
  // The scope is taken as sent, while the rule is normalised on decoding too, so the encoded text
  // below already holds the space.
  const AlwaysAllowOffer odd = AlwaysAllowOffer::fromJSON(json{{"scope", "team"}, {"rule", "a\nb"}});
  EXPECT_EQ(odd, AlwaysAllowOffer("team", "a b"));
  EXPECT_EQ(VelmoJSON::encode(odd.toJSON()), R"({"rule":"a b","scope":"team"})");
  EXPECT_EQ(AlwaysAllowOffer::Scope::all().size(), 5u);
  EXPECT_THROW(AlwaysAllowOffer::fromJSON(json("x")), DecodeError);
}

TEST(DisguisedText, LimitsAndLenientDecoding) {
  // Building raises a negative count to 0 and cuts the text to 8,000 characters, the ellipsis
  // included.
  const DisguisedText made(-3, false, repeat("x", 9000));
  EXPECT_EQ(made.count, 0);
  EXPECT_EQ(made.text, repeat("x", 7999) + "\u2026");
  EXPECT_EQ(VelmoJSON::encode(DisguisedText(-3, false, "t").toJSON()), R"({"bidi":false,"count":0,"text":"t"})");

  // Decoding has a different floor: a missing, zero or negative count reads as 1, and a missing or
  // mistyped bidi reads as true.
  EXPECT_EQ(DisguisedText::fromJSON(json::object()), DisguisedText(1, true, ""));
  EXPECT_EQ(DisguisedText::fromJSON(json{{"count", 0}}).count, 1);
  EXPECT_EQ(DisguisedText::fromJSON(json{{"count", -3}}).count, 1);
  EXPECT_EQ(DisguisedText::fromJSON(json{{"count", 4}, {"bidi", "no"}}), DisguisedText(4, true, ""));
  EXPECT_EQ(DisguisedText::fromJSON(json{{"text", repeat("y", 9000)}}).text, repeat("y", 7999) + "\u2026");

  // Each emoji takes four bytes, so a limit counted in bytes would cut far earlier than after
  // 7,999 of them.
  const DisguisedText emoji(1, false, repeat("\U0001F600", 8001));
  EXPECT_EQ(emoji.text, repeat("\U0001F600", 7999) + "\u2026");

  // A limit of 0 still yields the ellipsis for text that is not empty, so the result can be one
  // character over the limit; empty text stays empty.
  struct Case {
    std::size_t textLength;
    std::size_t limit;
    std::string capped;
  } cases[] = {
      {2000, 2000, repeat("z", 2000)},
      {2001, 2000, repeat("z", 1999) + "\u2026"},
      {5, 1, "\u2026"},
      {5, 0, "\u2026"},
      {0, 0, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DisguisedText(2, true, repeat("z", c.textLength)).capped(c.limit), DisguisedText(2, true, c.capped));
  }
}

TEST(RequestDiff, CapsByLinesAndBytes) {
  // File name of 10 bytes, byte budget 20: a 9-byte line fits exactly, a 10-byte one does not.
  const RequestDiff fits("0123456789", false, {"+" + repeat("a", 8), "+b"}, 0);
  // Each line costs its bytes plus one: 10 for the name, 9 for the line and 1 more make exactly
  // 20.
  EXPECT_EQ(fits.capped(120, 20).lines, std::vector<std::string>{"+" + repeat("a", 8)});
  EXPECT_EQ(fits.capped(120, 20).moreLines, 1);
  // Here the sum is 10 + 10 + 1 = 21, one over. The short second line would have fitted but is not
  // tried.
  const RequestDiff tooBig("0123456789", false, {"+" + repeat("a", 9), "+b"}, 0);
  EXPECT_TRUE(tooBig.capped(120, 20).lines.empty());
  EXPECT_EQ(tooBig.capped(120, 20).moreLines, 2);  // the walk ends at the first line that does not fit

  const RequestDiff many("f", true, std::vector<std::string>(130, "+"), 3);
  const RequestDiff capped = many.capped(RequestDiff::maxLines, RequestDiff::maxBytes);
  EXPECT_EQ(capped.lines.size(), 120u);
  // Ten lines cut here are added to the three already left out.
  EXPECT_EQ(capped.moreLines, 13);
  EXPECT_TRUE(capped.isNewFile);

  // Separators left at the end with nothing after them are removed and counted as left out.
  const RequestDiff trailing("f", false, {"+a", "@@", "@@"}, 0);
  EXPECT_EQ(trailing.capped(120, 12288).lines, std::vector<std::string>{"+a"});
  EXPECT_EQ(trailing.capped(120, 12288).moreLines, 2);

  const RequestDiff already("f", false, {"+a"}, 5);
  EXPECT_EQ(already.capped(120, 12288), already);

  // A count decoded at the top of its range stays there rather than wrapping to "none left out".
  const auto huge = RequestDiff::fromJSON(
      nlohmann::json{{"file", "f"}, {"lines", {"+a", "+b"}}, {"moreLines", std::numeric_limits<std::int64_t>::max()}});
  EXPECT_EQ(huge.capped(1, 12288).moreLines, std::numeric_limits<std::int64_t>::max());
  // The largest possible byte budget must not overflow the sum; the line limit does the cutting.
  EXPECT_EQ(RequestDiff("f", false, {"+a", "+b"}, 1).capped(1, std::numeric_limits<std::size_t>::max()).lines,
            std::vector<std::string>{"+a"});

  // The marker takes one byte, the three accented letters six and the line's extra one, giving 8
  // after the name's 1.
  EXPECT_EQ(RequestDiff("f", false, {"+\u00e9\u00e9\u00e9"}, 0).byteCount(), 1u + 8u);
  EXPECT_EQ(RequestDiff("", false, {}, -4).moreLines, 0);
}

TEST(RequestDiff, LineKindsAndJSON) {
  using Kind = RequestDiff::Kind;
  // Only a bare "@@" is a separator. A full hunk header counts as context and loses its first
  // character like any other line.
  struct Case {
    std::string line;
    Kind kind;
    std::string text;
  } cases[] = {
      {"@@", Kind::separator, ""},       {"@@ -1,3 +1,4 @@", Kind::context, "@ -1,3 +1,4 @@"},
      {"+", Kind::added, ""},            {"-gone", Kind::removed, "gone"},
      {" same", Kind::context, "same"},  {"", Kind::context, ""},
      {"+e\u0301", Kind::added, "e\u0301"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RequestDiff::kind(c.line), c.kind) << c.line;
    EXPECT_EQ(RequestDiff::text(c.line), c.text) << c.line;
  }
  // Context lines and separators enter neither total.
  const RequestDiff diff("a", false, {"+x", "-y", " z", "@@", "+w"}, 0);
  EXPECT_EQ(diff.added(), 2u);
  EXPECT_EQ(diff.removed(), 1u);
  EXPECT_EQ(RequestDiff::fromJSON(json::object()), RequestDiff());
  // Every field here is mistyped or out of range, and each falls back on its own to the default.
  EXPECT_EQ(RequestDiff::fromJSON(json{{"file", 1}, {"isNewFile", "yes"}, {"lines", "x"}, {"moreLines", -2}}), RequestDiff());
  EXPECT_EQ(RequestDiff::fromJSON(diff.toJSON()), diff);
  EXPECT_EQ(VelmoJSON::encode(RequestDiff("a/b", true, {"+x"}, 1).toJSON()),
            R"({"file":"a/b","isNewFile":true,"lines":["+x"],"moreLines":1})");
  EXPECT_THROW(RequestDiff::fromJSON(json(1)), DecodeError);
}

}  // namespace
}  // namespace velmo
