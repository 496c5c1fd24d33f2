#include "VelmoShared/Localization/Localizer.h"

#include "VelmoShared/Localization/Bundle.h"
#include "tests/Support/TemporaryHome.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

namespace velmo {
namespace {

using testing::ScopedEnvironment;
using Args = std::vector<Localizer::Argument>;

const std::filesystem::path fixture = std::filesystem::path(VELMO_TEST_DATA_DIR) / "Localizer";

// The user's language comes only from what each test sets.
ScopedEnvironment languages(const char* language, const char* lang = nullptr) {
  return {{"LANGUAGE", language}, {"LC_ALL", nullptr}, {"LC_MESSAGES", nullptr}, {"LC_TIME", nullptr}, {"LANG", lang}};
}

// Clears the process-wide override whatever a test leaves behind.
struct ProcessLanguage {
  explicit ProcessLanguage(std::optional<std::string> language) { Localizer::setLanguage(std::move(language)); }
  ~ProcessLanguage() { Localizer::setLanguage(std::nullopt); }
};

struct Key {
  const char* key;
  const char* english;
};
constexpr Key keys[] = {
    {"requests.nothingPending", "Nothing pending"},
    {"pairing.windowTitle", "Pair an iPhone or iPad"},
    {"bridge.synced", "iCloud: up to date (%@)"},  // in no table
};

TEST(Localizer, AOneKeyGermanTableChangesOnlyThatKey) {
  const Localizer localizer(Bundle::open(fixture, "en"), "Localizable");
  std::vector<std::string> english, german;
  {
    const auto environment = languages("en");
    EXPECT_EQ(localizer.resolvedLanguage(), "en");
    for (const auto& k : keys) english.push_back(localizer.string(k.key, k.english));
  }
  {
    const auto environment = languages("de");
    EXPECT_EQ(localizer.resolvedLanguage(), "de");
    for (const auto& k : keys) german.push_back(localizer.string(k.key, k.english));
  }
  EXPECT_EQ(english, (std::vector<std::string>{"Nothing pending", "Pair an iPhone or iPad", "iCloud: up to date (%@)"}));
  EXPECT_EQ(german, (std::vector<std::string>{"Nichts offen", "Pair an iPhone or iPad", "iCloud: up to date (%@)"}));

  // The user's language list is walked in order, and a region finds its own folder first.
  for (const auto& [language, lang, text] : {std::tuple{"fr:de", "", "Nichts offen"}, {"", "de_CH.UTF-8", "Nichts offen"},
                                             {"pt_BR", "", "Nada pendente"}, {"pt", "", "Nada pendente"},
                                             {"fr", "", "Nothing pending"}, {"", "C.UTF-8", "Nothing pending"}}) {
    const auto environment = languages(*language ? language : nullptr, *lang ? lang : nullptr);
    EXPECT_EQ(localizer.string(keys[0].key, keys[0].english), text) << language << " " << lang;
  }
}

TEST(Localizer, OverridesComeBeforeTheUsersLanguage) {
  const auto environment = languages("en");
  const Localizer localizer(Bundle::open(fixture, "en"), "Localizable");
  const auto nothingPending = [&] { return localizer.string(keys[0].key, keys[0].english); };
  {
    const ProcessLanguage process("de-AT");
    EXPECT_EQ(nothingPending(), "Nichts offen");
    EXPECT_EQ(localizer.resolvedLanguage(), "de");
    {
      const Localizer::TaskLanguageScope task("en");
      EXPECT_EQ(Localizer::taskLanguage(), "en");
      EXPECT_EQ(nothingPending(), "Nothing pending");
      {
        const Localizer::TaskLanguageScope inner("PT_br");
        EXPECT_EQ(nothingPending(), "Nothing pending") << "only the base language names a folder";
        EXPECT_EQ(localizer.resolvedLanguage(), "en");
      }
      EXPECT_EQ(Localizer::taskLanguage(), "en");
      std::string elsewhere;
      std::thread([&] { elsewhere = nothingPending(); }).join();
      EXPECT_EQ(elsewhere, "Nichts offen") << "another task keeps the process-wide language";
    }
    EXPECT_EQ(Localizer::taskLanguage(), std::nullopt);
    EXPECT_EQ(nothingPending(), "Nichts offen");
  }
  {
    const ProcessLanguage process("fr");  // no folder: the English one
    EXPECT_EQ(nothingPending(), "Nothing pending");
    EXPECT_EQ(localizer.resolvedLanguage(), "en");
  }
  EXPECT_EQ(nothingPending(), "Nothing pending");
  {
    const auto german = languages("de");
    EXPECT_EQ(nothingPending(), "Nichts offen") << "without an override the user's language holds";
  }

  // Without an English folder a missing language falls to the bundle's own choice.
  testing::TemporaryHome folder;
  std::filesystem::create_directories(folder / "de.lproj");
  std::ofstream(folder / "de.lproj" / "Localizable.strings") << "\"k\" = \"deutsch\";";
  const Localizer germanOnly(Bundle::open(folder.path(), "de"), "Localizable");
  const ProcessLanguage process("fr");
  EXPECT_EQ(germanOnly.string("k", "default"), "deutsch");
  EXPECT_EQ(germanOnly.resolvedLanguage(), "de");
}

// The English table may word a text otherwise than the code; a language that lacks the text
// shows that wording, chosen by the user or by an override alike.
TEST(Localizer, ALanguageWithoutAKeyShowsTheEnglishTablesWording) {
  testing::TemporaryHome folder;
  std::filesystem::create_directories(folder / "en.lproj");
  std::filesystem::create_directories(folder / "de.lproj");
  std::ofstream(folder / "en.lproj" / "Localizable.strings") << "\"hint\" = \"In the tray\";\n\"allow\" = \"Allow\";";
  std::ofstream(folder / "de.lproj" / "Localizable.strings") << "\"allow\" = \"Erlauben\";";
  const Localizer localizer(Bundle::open(folder.path(), "en"), "Localizable");
  const auto texts = [&] {
    return std::vector<std::string>{localizer.string("allow", "Allow"), localizer.string("hint", "In the menu bar"),
                                    localizer.string("other", "Other")};
  };
  const std::vector<std::string> german{"Erlauben", "In the tray", "Other"};
  {
    const auto environment = languages("de");
    EXPECT_EQ(texts(), german);
  }
  const auto environment = languages("en");
  EXPECT_EQ(texts(), (std::vector<std::string>{"Allow", "In the tray", "Other"}));
  const ProcessLanguage process("de");
  EXPECT_EQ(texts(), german);
}

TEST(Localizer, MissingKeysBrokenTablesAndStrangeLanguagesGiveTheDefault) {
  const auto environment = languages("de");
  testing::TemporaryHome folder;
  const auto resources = folder / "resources";
  std::filesystem::create_directories(resources / "de.lproj");
  std::ofstream(resources / "de.lproj" / "Localizable.strings") << "\"a\" = \"A\";\n\"b\" = \"B\"\n";  // no ";"
  // A language folder beside the bundle, which a language name must not reach.
  std::filesystem::create_directories(folder / "evil.lproj");
  std::ofstream(folder / "evil.lproj" / "Localizable.strings") << "\"a\" = \"outside\";";
  const Localizer localizer(Bundle::open(resources), "Localizable");
  EXPECT_EQ(localizer.string("a", "default a"), "default a");
  for (const char* language : {"../evil", "de/../../evil", "..", "", "-"}) {
    const ProcessLanguage process(language);
    EXPECT_EQ(localizer.string("a", "default a"), "default a") << language;
    EXPECT_EQ(localizer.resolvedLanguage(), "en") << language;
  }
  EXPECT_EQ(Bundle::open(fixture / "missing"), nullptr);
  // The program's own resources hold at least the English folder.
  const auto own = Bundle::resources()->localizations();
  EXPECT_NE(std::find(own.begin(), own.end(), "en"), own.end());
  EXPECT_EQ(Localizer(Bundle::resources(), "Localizable").string("no.such.key", "Default"), "Default");
  const Localizer otherTable(Bundle::open(fixture), "Other");
  EXPECT_EQ(otherTable.string(keys[0].key, "fallback"), "fallback");  // no such table
}

TEST(Localizer, LocaleKeepsTheUsersRegionForTheirOwnLanguage) {
  const Localizer localizer(Bundle::open(fixture, "en"), "Localizable");
  struct Case {
    const char* language;
    const char* lang;
    std::optional<std::string> override;
    const char* locale;
  } cases[] = {
      {nullptr, "de_AT.UTF-8", std::nullopt, "de-AT"},  // the user's regional formats
      {"de", "en_GB.UTF-8", std::nullopt, "de"},        // texts in another language than the locale
      {nullptr, "de_AT.UTF-8", "de", "de"},             // an override makes a plain locale
      {nullptr, "C", std::nullopt, "en"},
  };
  for (const auto& c : cases) {
    const auto environment = languages(c.language, c.lang);
    const ProcessLanguage process(c.override);
    EXPECT_EQ(localizer.locale(), c.locale) << c.lang;
  }
}

TEST(Localizer, FillsOnlyPlaceholdersThatFitTheirArguments) {
  const Args pair = {std::string("notes.txt"), std::int64_t{3}};
  struct Case {
    const char* format;
    Args arguments;
    std::optional<std::string> filled;
  } cases[] = {
      {"Delete %@", {std::string("a.txt")}, "Delete a.txt"},
      {"%lld min left", {std::int64_t{-12}}, "-12 min left"},
      {"Create %1$@ (%2$lld lines)", pair, "Create notes.txt (3 lines)"},
      {"%2$lld Zeilen in %1$@, %1$@", pair, "3 Zeilen in notes.txt, notes.txt"},
      {"100%% of %@", {std::string("%@ %lld")}, "100% of %@ %lld"},  // arguments are never read as formats
      {"plain", {}, "plain"},
      {"%@ %@", {std::string("one")}, std::nullopt},            // too few arguments
      {"%lld", {std::string("3")}, std::nullopt},                // wrong type
      {"%@", {std::int64_t{3}}, std::nullopt},
      {"%1$@ %@", pair, std::nullopt},                           // mixed forms
      {"%3$@", pair, std::nullopt},
      {"%0$@", pair, std::nullopt},
      {"%s %n %d", {std::string("x")}, std::nullopt},            // printf's own placeholders
      {"50%", {}, std::nullopt},
      {"%1$", pair, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Localizer::fill(c.format, c.arguments), c.filled) << c.format;

  testing::TemporaryHome folder;
  std::filesystem::create_directories(folder / "de.lproj");
  std::ofstream(folder / "de.lproj" / "Localizable.strings")
      << "\"create\" = \"%2$lld Zeilen: %1$@\";\n\"delete\" = \"L\\U00f6schen %s\";\n";
  const Localizer localizer(Bundle::open(folder.path()), "Localizable");
  const ProcessLanguage process("de");
  EXPECT_EQ(localizer.format("create", "Create %1$@ (%2$lld lines)", {std::string("a"), std::int64_t{2}}), "2 Zeilen: a");
  EXPECT_EQ(localizer.format("delete", "Delete %@", {std::string("a")}), "Delete a") << "a broken translation";
  EXPECT_EQ(localizer.format("delete", "Delete %d", {std::string("a")}), "Delete %d");
  EXPECT_EQ(Localizer::base("pt-BR"), "pt");
  EXPECT_EQ(Localizer::base("PT_br"), "pt");
  EXPECT_EQ(Localizer::base("_-Zh--Hant"), "zh");
  EXPECT_EQ(Localizer::base("--"), "--");
}

}  // namespace
}  // namespace velmo
