/*
 * Exercises the shared helpers at their edges: folder names, version strings, JSON and dates,
 * Base64, random values and private files. The private-file tests write into temporary folders,
 * then check content, mode and the number of entries, which exposes a temporary file left behind.
 * The last tests decide trust from owner and mode bits, first on plain numbers and then along real
 * paths. Checks that need another user's files run only as root and are logged when left out.
 */
#include "VelmoShared/Coding/Base64.h"
#include "VelmoShared/Home/PrivateFile.h"
#include "VelmoShared/Text/ProjectFolder.h"
#include "VelmoShared/Crypto/SecureRandom.h"
#include "VelmoShared/Velmo.h"
#include "VelmoShared/Coding/VelmoJSON.h"

#include "tests/Support/TemporaryHome.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The name is normally the last path component, with trailing slashes ignored. A path ending in
// conductor/workspaces/app/feature-x shows both last parts; "Conductor" matches as well, but
// "Workspaces" does not. With ".." in the project's place the plain last component is used, and a
// path of slashes alone gives "/".
TEST(ProjectFolder, Names) {
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {
      {"/Users/me/code/app", "app"},
      {"/Users/me/code/app/", "app"},
      {"/Users/me/conductor/workspaces/app/feature-x", "app \u00B7 feature-x"},
      {"/Users/me/conductor/workspaces/app/feature-x/", "app \u00B7 feature-x"},
      {"conductor/workspaces/app/feature-x", "app \u00B7 feature-x"},
      {"/Users/me/Conductor/workspaces/app/feature-x", "app \u00B7 feature-x"},
      {"/Users/me/conductor/Workspaces/app/feature-x", "feature-x"},
      {"/Users/me/conductor/workspaces/app", "app"},
      {"/Users/me/conductor/workspaces/app//", "app"},
      {"/Users/me/conductor/workspaces/../x", "x"},
      {"/", "/"},
      {"", ""},
      {"//", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(ProjectFolder::name(c.path), c.name) << c.path;
}

TEST(Velmo, VersionStrings) {
  EXPECT_EQ(Velmo::withBuild("1.4", "57"), "1.4 (57)");
  // A build that equals the version, is empty or is absent adds nothing, so no "1.4 (1.4)" or "1.4
  // ()" appears.
  EXPECT_EQ(Velmo::withBuild("1.4", "1.4"), "1.4");
  EXPECT_EQ(Velmo::withBuild("1.4", ""), "1.4");
  EXPECT_EQ(Velmo::withBuild("1.4", std::nullopt), "1.4");
  EXPECT_FALSE(Velmo::appVersion().empty());
}

TEST(VelmoJSON, WritesSortedCompactUnescapedSlashesAndRepairsUTF8) {
  const json value = {{"b", "a/b"}, {"a", {{"z", 1}, {"y", true}}}, {"c", "\u00e9\U0001F600"}};
  EXPECT_EQ(VelmoJSON::encode(value), "{\"a\":{\"y\":true,\"z\":1},\"b\":\"a/b\",\"c\":\"\u00e9\U0001F600\"}");
  // The lone 0xff byte is not valid UTF-8. It becomes U+FFFD, where nlohmann's dump would throw by
  // default.
  EXPECT_EQ(VelmoJSON::encode(json("bad\xff")), "\"bad\uFFFD\"");
  EXPECT_EQ(VelmoJSON::encodePretty(json{{"b", json::array({1})}, {"a", json::object()}}),
            "{\n  \"a\" : {},\n  \"b\" : [\n    1\n  ]\n}");
  // Here a slash is written as \/, unlike in encode, which leaves it bare.
  EXPECT_EQ(VelmoJSON::escapedSlashesString("a/b\"\\/\n"), R"("a\/b\"\\\/\n")");
}

TEST(VelmoJSON, DatesAreWholeSecondUTC) {
  const Date d = *VelmoJSON::parseDate("2024-02-29T23:59:59Z");
  EXPECT_EQ(VelmoJSON::formatDate(d), "2024-02-29T23:59:59Z");
  // Fractions are cut off, not rounded: 999 ms more would otherwise give 2024-03-01T00:00:00Z.
  EXPECT_EQ(VelmoJSON::formatDate(d + std::chrono::milliseconds(999)), "2024-02-29T23:59:59Z");
  // The offset is subtracted to reach UTC: 01:00 on March 1 at +02:00 is 23:00 on the leap day
  // before.
  EXPECT_EQ(VelmoJSON::formatDate(*VelmoJSON::parseDate("2024-03-01T01:00:00+02:00")), "2024-02-29T23:00:00Z");
  EXPECT_EQ(VelmoJSON::formatDate(Date{}), "1970-01-01T00:00:00Z");
  // The format is exact: no fractions, two-digit fields, an upper-case T and Z or an offset, and a
  // day, month and hour that exist.
  for (const char* bad : {"2024-02-29T23:59:59.000Z", "2023-02-29T00:00:00Z", "2024-02-29 23:59:59Z",
                          "2024-02-29T24:00:00Z", "2024-02-29T23:59:59", "2024-2-29T23:59:59Z", "",
                          "2024-02-29T23:59:59z", "2024-13-01T00:00:00Z"}) {
    EXPECT_FALSE(VelmoJSON::parseDate(bad)) << bad;
  }
}

// The bounds are those of a signed 64-bit count of nanoseconds around 1970: 2^63 ns is about
// 9,223,372,036.85 s, so the last whole second is 9,223,372,036 s after the epoch. The case with
// offset -23:59 lands in year 10000 once converted to UTC and must be clamped like the others.
TEST(VelmoJSON, DatesBeyondWhatDateHoldsReadAsItsFirstOrLastSecond) {
  const struct {
    const char* text;
    const char* read;
  } cases[] = {
      {"0001-01-01T00:00:00Z", "1677-09-21T00:12:44Z"},  // a peer's "distant past"
      {"1677-09-21T00:12:43Z", "1677-09-21T00:12:44Z"},
      {"1677-09-21T00:12:44Z", "1677-09-21T00:12:44Z"},
      {"2262-04-11T23:47:16Z", "2262-04-11T23:47:16Z"},
      {"2262-04-11T23:47:17Z", "2262-04-11T23:47:16Z"},
      {"4001-01-01T00:00:00Z", "2262-04-11T23:47:16Z"},  // a peer's "distant future"
      {"9999-12-31T23:59:59-23:59", "2262-04-11T23:47:16Z"},
  };
  for (const auto& c : cases) {
    const auto date = VelmoJSON::parseDate(c.text);
    ASSERT_TRUE(date) << c.text;
    EXPECT_EQ(VelmoJSON::formatDate(*date), c.read) << c.text;
    // Clamping lands on a whole second, so formatting and parsing again gives the identical date.
    EXPECT_EQ(VelmoJSON::parseDate(VelmoJSON::formatDate(*date)), date) << c.text;
  }
  // A clamped date still sorts before a present-day one.
  EXPECT_LT(*VelmoJSON::parseDate("0547-01-02T03:06:05Z"), *VelmoJSON::parseDate("2026-01-02T03:04:05Z"));
}

TEST(VelmoJSON, TypedReadersTellAbsentFromWrong) {
  const json o = {{"s", "x"}, {"n", nullptr}, {"i", 3}, {"f", 2.0}, {"h", 2.5}, {"b", true}, {"big", 1e30}};
  EXPECT_EQ(VelmoJSON::optionalString(o, "missing"), std::nullopt);
  EXPECT_EQ(VelmoJSON::optionalString(o, "n"), std::nullopt);
  EXPECT_THROW(VelmoJSON::optionalString(o, "i"), DecodeError);
  EXPECT_THROW(VelmoJSON::requiredString(o, "n"), DecodeError);
  // A float without a fraction counts as an integer, so 2.0 reads as 2 while 2.5 is refused.
  EXPECT_EQ(VelmoJSON::requiredInt(o, "f"), 2);
  EXPECT_THROW(VelmoJSON::requiredInt(o, "h"), DecodeError);
  EXPECT_THROW(VelmoJSON::requiredInt(o, "b"), DecodeError);  // a bool is not a number
  // 1e30 is whole but fits no 64-bit integer, so it must be refused before a cast, which would be
  // undefined.
  EXPECT_THROW(VelmoJSON::requiredInt(o, "big"), DecodeError);
  EXPECT_THROW(VelmoJSON::requiredBool(o, "i"), DecodeError);
  EXPECT_EQ(VelmoJSON::intValue(o, "b"), std::nullopt);
  EXPECT_EQ(VelmoJSON::stringValue(o, "i"), std::nullopt);
  EXPECT_EQ(VelmoJSON::boolValue(o, "b"), true);
  EXPECT_FALSE(VelmoJSON::tryParse("{\"a\":"));
  // Broken UTF-8 is refused on reading, although encode repairs it on writing.
  EXPECT_FALSE(VelmoJSON::tryParse("\"\xff\""));
  EXPECT_THROW(VelmoJSON::parse("nope"), DecodeError);
}

// The limit is inclusive: maxDepth nested arrays parse and one more fails.
TEST(VelmoJSON, RefusesNestingPastTheLimit) {
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(VelmoJSON::tryParse(nested(VelmoJSON::maxDepth)));
  EXPECT_FALSE(VelmoJSON::tryParse(nested(VelmoJSON::maxDepth + 1)));
  // A million levels must end in a DecodeError; following them by recursion could exhaust the
  // stack.
  EXPECT_THROW(VelmoJSON::parse(nested(1'000'000)), DecodeError);
  // Brackets inside strings, escaped quotes included, are text.
  const std::string text = "\"\\\"" + std::string(2000, '[') + "\"";
  // The string decodes to one quote and 2000 brackets, hence 2001. If the escaped quote were taken
  // for the string's end, the brackets would count as nesting.
  EXPECT_EQ(VelmoJSON::tryParse("[" + text + "]")->at(0).get<std::string>().size(), 2001u);
}

// The numbers match one part for each opening bracket, comma and colon outside strings.
// {"a":[1],"b":{}} has two braces, one square bracket, two colons and one comma, so 6. An empty
// array still counts 1, for its bracket.
TEST(VelmoJSON, RefusesMoreValuesAndKeysThanAskedBeforeBuildingAny) {
  const struct {
    std::string text;
    std::size_t parts;  // besides the first value
  } cases[] = {
      {"7", 0},
      {"[]", 1},
      {"[1,2,3]", 3},
      {R"({"a":[1],"b":{}})", 6},
      // What strings hold is text, escaped quotes included.
      {R"(["a,b:c[{\",}"])", 1},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(VelmoJSON::tryParse(c.text, c.parts)) << c.text;
    // With 0 parts the subtraction would wrap round to the largest size_t and allow everything.
    if (c.parts > 0) {
      EXPECT_FALSE(VelmoJSON::tryParse(c.text, c.parts - 1)) << c.text;
    }
  }
}

TEST(VelmoJSON, CanReadNumbersPastTheDoubleRangeAsInfinite) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(VelmoJSON::tryParse("[1e309]"));  // the strict reader still refuses them
  // Mixes numbers past the double maximum of about 1.8e308 with ones that fit, a string that looks
  // like such a number, and one inside an object. The string must stay text, so numbers can be
  // picked out only outside quotes.
  const auto read = VelmoJSON::tryParseAllowingInfinity(R"([1e309, -1E+400, 2, 1e308, "1e309", 3.5, 1e-400, {"t":1e999}])");
  ASSERT_TRUE(read);
  const auto& a = *read;
  EXPECT_EQ(a[0].get<double>(), inf);
  EXPECT_EQ(a[1].get<double>(), -inf);
  EXPECT_EQ(a[2].get<int>(), 2);  // the numbers around them keep their places and kinds
  EXPECT_EQ(a[3].get<double>(), 1e308);
  EXPECT_EQ(a[4].get<std::string>(), "1e309");
  EXPECT_EQ(a[5].get<double>(), 3.5);
  // A number too small for a double becomes 0 and is not an error.
  EXPECT_EQ(a[6].get<double>(), 0.0);
  EXPECT_EQ(a[7]["t"].get<double>(), inf);
  EXPECT_EQ(VelmoJSON::tryParseAllowingInfinity("1e309")->get<double>(), inf);
  // What is malformed stays malformed.
  for (const char* bad : {"[1e309", "[01e309]", "[1e309e1]", "[1e309,]", "[-]", "[\"\\\"1e309]", "{\"a\":1e309 1}"}) {
    // Accepting huge numbers must not loosen the grammar: a leading zero, a second exponent, a
    // trailing comma or a missing bracket still fails, and so does an unclosed string with such a
    // number in it.
    EXPECT_FALSE(VelmoJSON::tryParseAllowingInfinity(bad)) << bad;
  }
}

TEST(Base64, EncodesAndDecodesStrictly) {
  const std::vector<std::uint8_t> bytes = {'f', 'o', 'o', 'b', 'a', 'r'};
  struct Case {
    // Takes that many leading bytes of "foobar", which covers no padding, one sign and two.
    std::size_t length;
    const char* text;
  } cases[] = {{0, ""}, {1, "Zg=="}, {2, "Zm8="}, {3, "Zm9v"}, {4, "Zm9vYg=="}, {6, "Zm9vYmFy"}};
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(c.length));
    EXPECT_EQ(Base64::encode(part), c.text);
    EXPECT_EQ(Base64::decode(c.text), part);
  }
  // "Zh==" differs from "Zg==" only in the four low bits that belong to no byte; accepting it
  // would give one byte two spellings. "Zm9=" does the same with two spare bits. The others have
  // missing or misplaced padding, whitespace or letters of the URL-safe alphabet.
  for (const char* bad : {"Zg", "Zg=", "Zh==", "Zm9=", "Z===", "Zm 9v", "Zm9v\n", "=Zm9", "Zg==Zg==", "Zm-_"}) {
    EXPECT_FALSE(Base64::decode(bad)) << bad;
  }
}

TEST(Base64, CodesUnpaddedURLSafeText) {
  // These bytes split into the six-bit groups 62, 63, 62, 63, the two values whose characters
  // differ between the standard and the URL-safe alphabet.
  const std::vector<std::uint8_t> highBits = {0xfb, 0xff, 0xbf};
  EXPECT_EQ(Base64::encodeURL(highBits), "-_-_");
  EXPECT_EQ(Base64::decodeURL("-_-_"), highBits);
  EXPECT_EQ(Base64::encodeURL(std::vector<std::uint8_t>{0xFB, 0xFF}), "-_8");
  EXPECT_EQ(Base64::decodeURL(""), std::vector<std::uint8_t>{});
  const std::vector<std::uint8_t> bytes = {'f', 'o', 'o', 'b', 'a', 'r', 0xfb};
  // Lengths 0 to 7 meet each remainder by three, so every form of a short last group is tried
  // without padding.
  for (std::size_t n = 0; n <= bytes.size(); ++n) {
    const std::vector<std::uint8_t> part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    const std::string text = Base64::encodeURL(part);
    EXPECT_EQ(text.find('='), std::string::npos);
    EXPECT_EQ(Base64::decodeURL(text), part) << text;
  }
  // A length of 1 or 5 leaves a single character of six bits, too few for a byte. "Zh" has stray
  // low bits, and padding, whitespace and the standard alphabet are refused as well.
  for (const char* bad : {"AA==", "AAA=", "+/+/", "A", "AAAAA", "AA AA", "AA\n", "Zh"}) EXPECT_FALSE(Base64::decodeURL(bad)) << bad;
}

TEST(SecureRandom, UniformStaysInRange) {
  for (std::uint64_t bound : {1ull, 2ull, 25ull, 1000ull, ~0ull}) {
    for (int i = 0; i < 200; ++i) ASSERT_LT(SecureRandom::uniform(bound), bound);
  }
  // A bound of 0 has no value below it; the answer is defined as 0.
  EXPECT_EQ(SecureRandom::uniform(0), 0u);
  EXPECT_NE(SecureRandom::bytes(32), SecureRandom::bytes(32));

  // Many draws at once: each in range, and every value of a small range turns up.
  for (std::uint64_t bound : {0ull, 1ull, 3ull, 25ull}) {
    // The slots start at 99, outside all the ranges tried, so a slot left unfilled fails the range
    // check below.
    std::vector<std::uint64_t> draws(600, 99);
    SecureRandom::uniform(bound, draws);
    const std::set<std::uint64_t> values(draws.begin(), draws.end());
    // With 600 draws from 25 values, the chance that one is missing is below one in a billion, so
    // this does not fail by luck. A bound of 0 yields just the value 0, hence the max with 1.
    EXPECT_EQ(values.size(), std::max<std::uint64_t>(bound, 1)) << bound;
    EXPECT_LT(*values.rbegin(), std::max<std::uint64_t>(bound, 1)) << bound;
  }
}

TEST(SecureRandom, UUIDTextsAreCanonicalVersionFourInEitherCase) {
  // The fixed 4 is the version digit, and 8, 9, A or B carries the variant bits.
  const std::regex upper("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  const std::regex lower("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string u = SecureRandom::uuidString(true), l = SecureRandom::uuidString(false);
    EXPECT_TRUE(std::regex_match(u, upper)) << u;
    EXPECT_TRUE(std::regex_match(l, lower)) << l;
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 100u);
}

// Gives each test its own temporary folder and the path of a home inside it. That home is not
// created here: tests whose first step is a plain system call on it call makeFolder first, while
// the others leave it to PrivateFile to create.
class PrivateFileTest : public ::testing::Test {
 protected:
  // lstat reports on a link itself, not its target. The mask keeps the sticky and set-id bits, so
  // an unexpected one fails the comparison. If lstat fails, the zeroed struct gives 0, which
  // matches no mode expected here.
  static unsigned mode(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
  }
  testing::TemporaryHome temporary;
  // Must stay below temporary, since members are initialised in the order of declaration.
  fs::path folder = temporary / "home";
};

TEST_F(PrivateFileTest, WritesWholeAndPrivately) {
  const fs::path file = folder / "sub" / "relay.json";
  PrivateFile::write(file, "one");
  const std::uint8_t bytes[] = {0, 1, 2};
  PrivateFile::write(file, bytes);
  // The length is given because the content starts with a zero byte, where a plain C string would
  // end.
  EXPECT_EQ(PrivateFile::read(file), std::string("\0\1\2", 3));
  EXPECT_EQ(mode(file), 0600u);
  EXPECT_EQ(mode(folder / "sub"), 0700u);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder / "sub"), fs::directory_iterator()), 1);
  EXPECT_EQ(PrivateFile::read(folder / "missing"), std::nullopt);
}

TEST_F(PrivateFileTest, AWriterShowsTheFileOnlyOnceCommittedAndLeavesNothingOtherwise) {
  const fs::path file = folder / "sub" / "archive.zip";
  const std::uint8_t first[] = {'a', 'b'}, second[] = {'c'};
  {
    PrivateFile::Writer writer(file);
    writer.write(first);
    writer.write(second);
    // Until commit nothing stands under the final name, so nobody can read a half-written file.
    EXPECT_FALSE(fs::exists(file));
    writer.commit();
    // A committed writer is finished: a later write throws instead of changing the visible file.
    EXPECT_THROW(writer.write(first), fs::filesystem_error);
  }
  EXPECT_EQ(PrivateFile::read(file), "abc");
  EXPECT_EQ(mode(file), 0600u);
  {
    // Leaving the scope without commit runs the destructor, which must drop the partial data and
    // keep the earlier "abc".
    PrivateFile::Writer abandoned(file);
    abandoned.write(second);
  }
  EXPECT_EQ(PrivateFile::read(file), "abc");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder / "sub"), fs::directory_iterator()), 1);
}

TEST_F(PrivateFileTest, CopiesThroughTheNamedTemporaryWithTheModeAskedFor) {
  const fs::path source = temporary / "source.zip";
  // A size just past three times 1,048,576 and a marker at that offset reveal a copy that loses
  // its short last piece or mixes up its blocks.
  std::string large(3 * 1'048'576 + 17, 'z');
  large[1'048'576] = 'y';
  testing::writeFile(source, large);
  const fs::path file = folder / "VelmoDassik-1.0-5.zip";
  PrivateFile::copyThrough(source, file, ".VelmoDassik-1.0-5.zip.ABC.tmp", 0644);
  EXPECT_EQ(testing::contents(file), large);
  EXPECT_EQ(mode(file), 0644u);
  PrivateFile::writeThrough(folder / "latest.json", "{}", ".latest.json.ABC.tmp", 0644);
  EXPECT_EQ(mode(folder / "latest.json"), 0644u);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);

  // A rename that fails names the target and the system's error, and leaves no temporary.
  fs::create_directories(folder / "taken.zip" / "inside");
  // taken.zip is a folder with something in it, so the rename at the end fails after the data has
  // been copied, the moment when a temporary could be left behind.
  try {
    PrivateFile::copyThrough(source, folder / "taken.zip", ".taken.zip.ABC.tmp", 0644);
    ADD_FAILURE() << "copied over a folder";
  } catch (const fs::filesystem_error& error) {
    EXPECT_EQ(error.path1(), folder / "taken.zip");
    EXPECT_TRUE(error.code() == std::errc::is_a_directory || error.code() == std::errc::directory_not_empty)
        << error.code().message();
  }
  try {
    PrivateFile::copyThrough(temporary / "missing.zip", folder / "x.zip", ".x.zip.ABC.tmp");
    ADD_FAILURE() << "copied a missing file";
  } catch (const fs::filesystem_error& error) {
    // When the source can't be opened the error names the source, not the target.
    EXPECT_EQ(error.path1(), temporary / "missing.zip");
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
  }
  // The third entry is the folder taken.zip; neither failed copy added one.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 3);
  EXPECT_FALSE(fs::exists(folder / "x.zip"));
}

TEST_F(PrivateFileTest, CreatesWholeOnlyWhereNothingStands) {
  const fs::path file = folder / "token";
  // The result tells a caller whether its own content was stored. On false, the file holds what
  // someone else put there first.
  EXPECT_TRUE(PrivateFile::create(file, "first"));
  EXPECT_FALSE(PrivateFile::create(file, "second"));
  EXPECT_EQ(PrivateFile::read(file), "first");
  EXPECT_EQ(mode(file), 0600u);
  EXPECT_EQ(mode(folder), 0700u);
  // A dangling link takes the name too; nothing is written through it.
  fs::create_symlink(folder / "elsewhere", folder / "link");
  EXPECT_FALSE(PrivateFile::create(folder / "link", "x"));
  EXPECT_FALSE(fs::exists(folder / "elsewhere"));
  // No temporary file stays behind, whoever won.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
}

TEST_F(PrivateFileTest, RefusesLinksOddFilesAndOversizedReads) {
  PrivateFile::makeFolder(folder);
  const fs::path target = folder / "target";
  PrivateFile::write(target, "secret");
  fs::create_symlink(target, folder / "link");
  // A link throws, while a missing file gives nullopt, so callers can tell "nothing there" from
  // "something odd there".
  EXPECT_THROW(PrivateFile::read(folder / "link"), fs::filesystem_error);
  // Opening a FIFO for reading normally waits for a writer. None exists here, so a blocking open
  // would hang the test.
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
  EXPECT_THROW(PrivateFile::read(folder / "fifo"), fs::filesystem_error);
  // The six bytes of "secret" exceed the limit of 3; the read fails rather than returning a
  // cut-off text.
  EXPECT_THROW(PrivateFile::read(target, 3), fs::filesystem_error);
  // Writing over a link replaces the link, never the file it points to.
  PrivateFile::write(folder / "link", "new");
  EXPECT_EQ(PrivateFile::read(target), "secret");
  EXPECT_FALSE(fs::is_symlink(folder / "link"));
  // A folder that cannot be written leaves nothing behind and reports the failure.
  fs::create_directory(folder / "ro");
  fs::permissions(folder / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  // Root may write despite the permission bits, so the failure can be expected only of other
  // users.
  if (::geteuid() != 0) {
    EXPECT_THROW(PrivateFile::write(folder / "ro" / "x", "y"), fs::filesystem_error);
  }
  fs::permissions(folder / "ro", fs::perms::owner_all);
}

TEST_F(PrivateFileTest, AppendsOnlyToARegularFileAndNeverWaitsForAReader) {
  PrivateFile::makeFolder(folder);
  const fs::path log = folder / "bridge.log";
  PrivateFile::append(log, "one\n");
  PrivateFile::append(log, "two\n");
  EXPECT_EQ(PrivateFile::read(log), "one\ntwo\n");
  EXPECT_EQ(mode(log), 0600u);

  // A FIFO fails at once, with or without a reader, and stays what it was.
  const fs::path fifo = folder / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Without a reader a blocking open for writing would wait for ever.
  EXPECT_THROW(PrivateFile::append(fifo, "line\n"), fs::filesystem_error);
  // Opened without blocking, the reader needs no writer. With it in place an open for writing
  // could succeed, so the refusal below has to come from the file's type.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_THROW(PrivateFile::append(fifo, "line\n"), fs::filesystem_error);
  char byte;
  // 0 means end of file: no data arrived and no writer is left open. An open writer without data
  // would give -1 instead.
  EXPECT_EQ(::read(reader, &byte, 1), 0) << "nothing reached the reader";
  ::close(reader);
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
  // So does a folder, and a folder is not replaced.
  fs::create_directory(folder / "folder");
  EXPECT_THROW(PrivateFile::append(folder / "folder", "line\n"), fs::filesystem_error);
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder / "folder")));
  // A link is replaced, never written through.
  fs::create_symlink(log, folder / "link");
  // The link gives way to a new regular file holding this line alone; the log's lines are not
  // carried over.
  PrivateFile::append(folder / "link", "three\n");
  EXPECT_EQ(PrivateFile::read(folder / "link"), "three\n");
  EXPECT_EQ(PrivateFile::read(log), "one\ntwo\n");
}

TEST_F(PrivateFileTest, IgnoresWithOneWordAFileAnotherUserCouldHavePutThere) {
  std::vector<std::string> said;
  // The handler refers to the local list, so it must be taken out again before this test ends.
  PrivateFile::reportIgnoredFiles([&said](std::string_view message) { said.emplace_back(message); });
  const fs::path file = folder / "pairings.json";
  PrivateFile::write(file, "[]");
  ASSERT_EQ(::chmod(file.c_str(), 0620), 0);
  EXPECT_EQ(PrivateFile::read(file), std::nullopt);
  // The second read is refused like the first but adds no message: a file is reported once while
  // it stays untrusted.
  EXPECT_EQ(PrivateFile::read(file), std::nullopt);
  EXPECT_EQ(said, std::vector<std::string>{"ignoring " + file.string() + ": it is writable by group or others"});
  // Trusted again, then not: said once more.
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  // Being readable by the group is no reason to ignore a file; being writable is. This accepted
  // read also clears the memory of the earlier report.
  EXPECT_EQ(PrivateFile::read(file), "[]");
  ASSERT_EQ(::chmod(file.c_str(), 0602), 0);
  EXPECT_EQ(PrivateFile::read(file), std::nullopt);
  EXPECT_EQ(said.size(), 2u);
  if (::geteuid() == 0) {
    // The mode is put right first, so the owner is the one reason left. Root could read the file
    // anyway, so nullopt comes from the ownership check.
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    EXPECT_EQ(PrivateFile::read(file), std::nullopt);
    EXPECT_EQ(said.back(), "ignoring " + file.string() + ": it belongs to another user");
  } else {
    GTEST_LOG_(INFO) << "not root: a file of another user cannot be made here";
  }
  PrivateFile::reportIgnoredFiles({});

  const unsigned me = ::geteuid();
  EXPECT_EQ(PrivateFile::untrusted(me, 0755), std::nullopt);
  EXPECT_EQ(PrivateFile::untrusted(me, 0700), std::nullopt);
  // The sticky bit does not excuse the checked item itself, unlike a folder above it.
  EXPECT_EQ(PrivateFile::untrusted(me, 01777), "it is writable by group or others");
  EXPECT_EQ(PrivateFile::untrusted(me + 1, 0700), "it belongs to another user");
}

// A folder above may be ours or root's, and group write is accepted. Write by others is accepted
// with the sticky bit, which stops them from renaming entries they don't own. It does not restrain
// the folder's owner, so a stranger's folder is refused even when sticky.
TEST(PrivateFileTrust, AFolderAboveMustKeepOthersFromSwappingWhatItHolds) {
  const unsigned me = ::geteuid();
  const unsigned stranger = me + 1;
  struct Case {
    unsigned owner, mode;
    std::optional<std::string> why;
  } cases[] = {
      {me, 0755, std::nullopt},
      {me, 0775, std::nullopt},  // only others matter here
      {0, 0755, std::nullopt},
      {0, 01777, std::nullopt},  // as /tmp: nobody renames what is not theirs
      {me, 0757, "it is writable by others"},
      {0, 0777, "it is writable by others"},
      {stranger, 0755, "it belongs to another user"},
      {stranger, 01777, "it belongs to another user"},
  };
  for (const auto& [owner, mode, why] : cases) {
    EXPECT_EQ(PrivateFile::untrustedParent(owner, mode), why) << owner << " " << std::oct << mode;
  }
}

// Real folders in a temporary folder of ours under the root-owned /tmp. In each case's own
// folder "@" (ours, 0755), `make` builds what the case needs and gives the path to check; "@"
// in the reason stands for that folder.
TEST(PrivateFileTrust, APathIsTrustedOnlyWhenNoOtherUserCanHaveMadeOrSwapAnythingOnIt) {
  constexpr unsigned stranger = 65534;  // nobody
  const bool root = ::geteuid() == 0;
  const testing::TemporaryHome temporary;
  // Sets the mode with chmod because the umask would trim one given at creation. On an existing
  // folder it just changes mode and owner, which the cases use to open up a parent after filling
  // it. It throws when the setup fails, so a case is never judged on a folder it did not get.
  const auto folder = [](const fs::path& path, unsigned mode, std::optional<unsigned> owner = std::nullopt) {
    fs::create_directories(path);
    if (::chmod(path.c_str(), mode) != 0) throw std::runtime_error("chmod " + path.string());
    if (owner && ::chown(path.c_str(), *owner, *owner) != 0) throw std::runtime_error("chown " + path.string());
    return path;
  };
  struct Case {
    const char* what;
    bool needsRoot;
    // A std::function is needed since the lambdas capture the helper above; a plain function
    // pointer can't hold them.
    std::function<fs::path(const fs::path& at)> make;
    std::optional<std::string> why;
  };
  const std::vector<Case> cases{
      {"ours", false, [&](const fs::path& at) { return folder(at / "p", 0755); }, std::nullopt},
      {"ours, by way of dots", false,
       [&](const fs::path& at) { return folder(at / "p", 0700) / ".." / "p" / "." / ""; }, std::nullopt},
      {"group-writable", false, [&](const fs::path& at) { return folder(at / "p", 0775); },
       "it is writable by group or others"},
      {"writable by others", false, [&](const fs::path& at) { return folder(at / "p", 0757); },
       "it is writable by group or others"},
      {"another user's", true, [&](const fs::path& at) { return folder(at / "p", 0755, stranger); },
       "it belongs to another user"},
      {"in a folder of another user", true,
       [&](const fs::path& at) {
         const fs::path p = folder(at / "p", 0755);
         // Only the parent changes hands. The checked folder stays ours at 0755, so the reason can
         // come only from looking upward.
         folder(at, 0755, stranger);
         return p;
       },
       "the folder @ above it belongs to another user"},
      {"in a folder that others may write", false,
       [&](const fs::path& at) {
         folder(at, 0777);
         return folder(at / "p", 0755);
       },
       "the folder @ above it is writable by others"},
      {"ours in a sticky folder that others may write", false,
       [&](const fs::path& at) {
         // The same layout as the case before with the sticky bit added, which turns the refusal
         // into trust.
         folder(at, 01777);
         return folder(at / "p", 0755);
       },
       std::nullopt},
      {"another user's in a sticky folder", true,
       [&](const fs::path& at) {
         folder(at, 01777);
         return folder(at / "p", 0755, stranger);
       },
       "it belongs to another user"},
      {"through a link of ours", false,
       [&](const fs::path& at) {
         folder(at / "real", 0755);
         // The relative target is resolved from the link's own folder, not from the working
         // directory.
         fs::create_symlink("real", at / "link");
         return at / "link";
       },
       std::nullopt},
      {"through a link to a folder in a folder that others may write", false,
       [&](const fs::path& at) {
         folder(at / "open" / "p", 0755);
         // Opened up after p was made inside. The link and its own folder are fine, so this is
         // found only by checking the folders above the link's target too.
         folder(at / "open", 0777);
         fs::create_symlink(at / "open" / "p", at / "link");
         return at / "link";
       },
       "the folder @/open above it is writable by others"},
      {"through a link of another user", true,
       [&](const fs::path& at) {
         folder(at / "real", 0755);
         fs::create_symlink("real", at / "link");
         // lchown changes the link itself; chown would follow it and give away the real folder,
         // leading to a different reason.
         if (::lchown((at / "link").c_str(), stranger, stranger) != 0) throw std::runtime_error("lchown");
         return at / "link";
       },
       "the link @/link on the way belongs to another user"},
      {"missing", false, [&](const fs::path& at) { return at / "gone"; }, "it does not exist"},
  };
  int number = 0;
  for (const Case& c : cases) {
    // A numbered folder for each case keeps its modes, owners and links from affecting the next.
    const fs::path at = folder(temporary / std::to_string(++number), 0755);
    if (c.needsRoot && !root) {
      GTEST_LOG_(INFO) << c.what << ": not root, so no folder of another user can be made here";
      continue;
    }
    const fs::path path = c.make(at);
    auto why = c.why;
    // Filling in the real path lets the whole reason be compared, including which folder or link
    // is blamed.
    if (why) why = std::regex_replace(*why, std::regex("@"), at.string());
    EXPECT_EQ(PrivateFile::untrustedPath(path), why) << c.what;
  }
}

}  // namespace
}  // namespace velmo
