/*
 * Checks how the locale variables become a list of preferred languages and one locale. Each row
 * sets or clears all five variables, so the machine's own settings do not leak into the result.
 */
#include "Platform/System/UserLanguages.h"

#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

namespace velmo {
namespace {

TEST(UserLanguages, FollowTheLocaleEnvironmentInOrder) {
  // LC_ALL beats LC_MESSAGES for the languages, and each category beats LANG: de_DE for messages,
  // en_GB for time and fr_FR in LANG give the language de-DE and the locale en-GB. LANGUAGE
  // entries come before these, without empty or repeated ones. A C locale in LC_ALL still hides
  // LANG.
  struct Case {
    const char *language, *lcAll, *lcMessages, *lcTime, *lang;
    std::vector<std::string> preferred;
    std::optional<std::string> locale;
  } cases[] = {
      {nullptr, nullptr, nullptr, nullptr, nullptr, {}, std::nullopt},
      {nullptr, nullptr, nullptr, nullptr, "de_AT.UTF-8", {"de-AT"}, "de-AT"},
      {"fr:de_DE:fr", nullptr, nullptr, nullptr, "en_US.UTF-8", {"fr", "de-DE", "en-US"}, "en-US"},
      {"", "sv_SE.UTF-8@euro", "de_DE", nullptr, "en_US", {"sv-SE"}, "sv-SE"},
      {nullptr, nullptr, "de_DE", "en_GB.UTF-8", "fr_FR", {"de-DE"}, "en-GB"},
      {"C:POSIX", "C.UTF-8", nullptr, nullptr, "de_DE", {}, std::nullopt},  // C stands for none
      {"::it", nullptr, nullptr, nullptr, "it_IT", {"it", "it-IT"}, "it-IT"},
  };
  for (const auto& c : cases) {
    const testing::ScopedEnvironment environment{{"LANGUAGE", c.language}, {"LC_ALL", c.lcAll},
                                                 {"LC_MESSAGES", c.lcMessages}, {"LC_TIME", c.lcTime},
                                                 {"LANG", c.lang}};
    EXPECT_EQ(UserLanguages::preferred(), c.preferred) << (c.language ? c.language : "-") << " " << (c.lang ? c.lang : "-");
    EXPECT_EQ(UserLanguages::currentLocale(), c.locale);
  }
  // The encoding after the dot is cut off and underscores become hyphens. With nothing before the
  // dot there is no tag.
  EXPECT_EQ(UserLanguages::languageTag("zh_Hant_TW.Big5"), "zh-Hant-TW");
  EXPECT_EQ(UserLanguages::languageTag("POSIX"), std::nullopt);
  EXPECT_EQ(UserLanguages::languageTag(".UTF-8"), std::nullopt);
}

}  // namespace
}  // namespace velmo
