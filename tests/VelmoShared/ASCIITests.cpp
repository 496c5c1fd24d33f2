// The wire's byte rules that every layer shares: whole-text integers, case-blind names and
// percent escapes.

#include "VelmoShared/Text/ASCII.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace velmo {
namespace {

// Each row gives one text and its reading as a signed and as an unsigned 64-bit number, with
// nullopt where the text is refused. A sign is read for the signed type alone, so "+5" is refused
// as unsigned although 5 would fit. A value one past the range is refused, neither clamped nor
// wrapped.
TEST(ASCII, IntegersAreTheWholeTextWithinTheType) {
  const struct {
    const char* text;
    std::optional<std::int64_t> signed64;
    std::optional<std::uint64_t> unsigned64;
  } cases[] = {
      {"0", 0, 0},
      {"42", 42, 42},
      {"007", 7, 7},
      {"+5", 5, std::nullopt},
      {"-5", -5, std::nullopt},
      {"9223372036854775807", INT64_MAX, 9223372036854775807u},
      {"-9223372036854775808", INT64_MIN, std::nullopt},
      {"9223372036854775808", std::nullopt, 9223372036854775808u},
      {"18446744073709551616", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt},
      {"+-5", std::nullopt, std::nullopt},
      {"--5", std::nullopt, std::nullopt},
      {" 5", std::nullopt, std::nullopt},
      {"5 ", std::nullopt, std::nullopt},
      {"5x", std::nullopt, std::nullopt},
      {"0x1f", std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt},
      {"\u0661", std::nullopt, std::nullopt},  // an Arabic-Indic one
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Text::integer<std::int64_t>(c.text), c.signed64) << c.text;
    EXPECT_EQ(Text::integer<std::uint64_t>(c.text), c.unsigned64) << c.text;
  }
  // Base 16 takes digits of either case, and the whole-text rule holds there too: "1g" gives
  // nothing, not 1.
  EXPECT_EQ(Text::integer<std::uint64_t>("1f", 16), 31u);
  EXPECT_EQ(Text::integer<std::uint64_t>("FFFFFFFFFFFFFFFF", 16), UINT64_MAX);
  EXPECT_EQ(Text::integer<std::uint64_t>("1g", 16), std::nullopt);
  EXPECT_EQ(Text::integer<int>("-2147483648"), INT32_MIN);
  EXPECT_EQ(Text::integer<int>("2147483648"), std::nullopt);
}

TEST(ASCII, CaseBlindComparisonAndPercentEscapes) {
  EXPECT_TRUE(Text::equalsIgnoringCase("Content-Length", "content-LENGTH"));
  EXPECT_FALSE(Text::equalsIgnoringCase("chunked", "chunke"));
  // In UTF-8 these two end in 0x89 and 0xA9, and "[" and "{" are 0x5B and 0x7B. Both pairs differ
  // by just the bit 0x20, so folding that bit without a letter check would make them equal.
  EXPECT_FALSE(Text::equalsIgnoringCase("\u00c9", "\u00e9"));  // ASCII letters only
  EXPECT_FALSE(Text::equalsIgnoringCase("[", "{"));

  // A percent sign without two hex digits after it stays as text. In "%%41" the first sign stays
  // and reading goes on at the second, which gives "%A".
  const struct {
    const char* text;
    const char* decoded;
  } escapes[] = {
      {"a%20b", "a b"}, {"%41%6a", "Aj"},  {"%", "%"},       {"%4", "%4"},
      {"%4g", "%4g"},   {"100%", "100%"}, {"%%41", "%A"},    {"+", "+"},
      {"%2F", "/"},
  };
  for (const auto& e : escapes) EXPECT_EQ(Text::percentDecoded(e.text), std::string_view(e.decoded)) << e.text;
  // This stands outside the table because a NUL would end a const char* row and make it compare as
  // empty.
  EXPECT_EQ(Text::percentDecoded("%00"), std::string(1, '\0'));
}

}  // namespace
}  // namespace velmo
