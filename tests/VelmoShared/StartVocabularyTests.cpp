/*
 * Covers the values a start is described with: the options on offer, the start ID, the prompt, and
 * the request and its answer as JSON. The StartOptions constructor filters what it is given, while
 * fromJSON keeps values as they come and refuses only missing fields or wrong types. Code that
 * decodes options therefore cannot count on the constructor's rules.
 */
#include "VelmoShared/Start/StartOptions.h"
#include "VelmoShared/Start/StartRequest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velmo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Repeats a piece of several bytes, which the fill constructor of std::string cannot do.
std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(StartOptions, KeepsSupportedAgentsAndFoldersOnlyWhenEnabled) {
  // "gemini" is not supported and "Claude" fails on its capital letter; the second "codex" stays,
  // as duplicates are not removed.
  const std::vector<std::string> agents{"codex", "gemini", "claude", "codex", "Claude"};
  const std::vector<StartFolder> folders{{"/a", std::nullopt}, {"/b", std::nullopt}};
  const StartOptions off(false, agents, {"gemini"}, folders);
  EXPECT_THAT(off.agents, ElementsAre("codex", "claude", "codex"));
  EXPECT_THAT(off.folders, IsEmpty());
  EXPECT_FALSE(off.isUsable());
  const StartOptions on(true, agents, {}, folders);
  EXPECT_EQ(on.folders, folders);
  EXPECT_TRUE(on.isUsable());
  // Being usable takes all three: the switch on, an agent and a folder. These two lack one each.
  EXPECT_FALSE(StartOptions(true, {}, {}, folders).isUsable());
  EXPECT_FALSE(StartOptions(true, agents, {}, {}).isUsable());
}

TEST(StartOptions, DecodingTakesTheValuesAsTheyCome) {
  // The constructor would drop both the unsupported agent and the folder of disabled options.
  // Decoding keeps them, and encoding writes them back unchanged.
  const auto options = StartOptions::fromJSON(VelmoJSON::parse(
      R"({"enabled":false,"agents":["gemini"],"comingLater":[],"folders":[{"path":"rel"}]})"));
  EXPECT_THAT(options.agents, ElementsAre("gemini"));
  EXPECT_THAT(options.folders, ElementsAre(StartFolder{"rel", std::nullopt}));
  EXPECT_EQ(VelmoJSON::encode(options.toJSON()),
            R"({"agents":["gemini"],"comingLater":[],"enabled":false,"folders":[{"path":"rel"}]})");
  for (const char* text : {R"({"agents":[],"comingLater":[],"folders":[]})",
                           R"({"enabled":true,"agents":[],"comingLater":[]})",
                           R"({"enabled":true,"agents":[1],"comingLater":[],"folders":[]})"}) {
    EXPECT_THROW(StartOptions::fromJSON(VelmoJSON::parse(text)), DecodeError) << text;
  }
}

TEST(StartID, EightToSixtyFourLettersDigitsAndHyphens) {
  // Lengths 7 and 65 fall just outside the range, 8 and 64 just inside. The accented case has
  // eight characters, so it fails for the letter and not for its length.
  const struct {
    std::string id;
    bool valid;
  } cases[] = {
      {"abcdefg", false},
      {"abcdefgh", true},
      {std::string(64, 'Z'), true},
      {std::string(65, '1'), false},
      {"3F2504E0-4F89-11D3-9A0C-0305E82C3301", true},
      {"abc_defgh", false},
      {"abc defgh", false},
      {"abcd\u00e9fgh", false},
  };
  for (const auto& c : cases) EXPECT_EQ(StartID::isValid(c.id), c.valid) << c.id;
}

TEST(StartPrompt, TrimsAndRefusesEmptyLongOrControlText) {
  // The limit of 4000 counts characters as a reader sees them: "e" with a combining accent is two
  // code points but one character, so 8000 code points still fit. Trimming comes before the
  // control check, which is why U+0085 is dropped at the ends but refused inside. Tab, line feed
  // and carriage return are allowed within the text.
  const struct {
    std::string prompt;
    std::optional<std::string> cleaned;
  } cases[] = {
      {"  fix the tests \n", "fix the tests"},
      {"", std::nullopt},
      {" \t\u2028\u3000", std::nullopt},
      {repeated("e\u0301", 4000), repeated("e\u0301", 4000)},  // one character each
      {repeated("\U0001F1E9\U0001F1EA", 4001), std::nullopt},   // flags
      {"a\nb\tc\rd", "a\nb\tc\rd"},
      {"a\x1b[2Jb", std::nullopt},
      {"a\x7f", std::nullopt},
      {"a\u0085b", std::nullopt},
      {"\u0085fix\u0085", "fix"},
      {"fix \xff", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(StartPrompt::cleaned(c.prompt), c.cleaned) << c.prompt.substr(0, 20);
}

TEST(StartRecords, RequestAndStartedCodeAsThePhoneReadsThem) {
  // The empty fourth value must leave no key in the JSON, not a null.
  const RemoteStarted codex{"abcdefgh", "codex", "/w/a", std::nullopt};
  EXPECT_EQ(VelmoJSON::encode(codex.toJSON()), R"({"agent":"codex","folder":"/w/a","startID":"abcdefgh"})");
  EXPECT_EQ(RemoteStarted::fromJSON(codex.toJSON()), codex);
  const RemoteStarted claude{"abcdefgh", "claude", "/w/a", "0e6f"};
  EXPECT_EQ(RemoteStarted::fromJSON(claude.toJSON()), claude);

  // The spaces around the prompt survive the round trip; the record does no trimming.
  const StartRequest request{"claude", "/w/a", " hi ", "abcdefgh"};
  EXPECT_EQ(StartRequest::fromJSON(VelmoJSON::parse(VelmoJSON::encode(request.toJSON()))), request);
  EXPECT_THROW(StartRequest::fromJSON(VelmoJSON::parse(R"({"agent":"claude","folder":"/w/a","prompt":"hi"})")),
               DecodeError);
  EXPECT_THROW(RemoteStarted::fromJSON(VelmoJSON::parse(R"({"agent":"claude","startID":"abcdefgh"})")), DecodeError);
}

}  // namespace
}  // namespace velmo
