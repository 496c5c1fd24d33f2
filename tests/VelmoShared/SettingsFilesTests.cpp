/*
 * Pins how relay and feedback settings turn from JSON into values and back. The relay tests work
 * on real files in a fresh TemporaryHome and contrast three ways in: saved gives nullopt for
 * anything it can't accept, load turns that into always(), and createIfMissing writes a default
 * where nothing stands at the path. The feedback tests work on strings and enum values alone and
 * touch no disk.
 */
#include "VelmoShared/Notifications/FeedbackSettings.h"
#include "VelmoShared/Settings/RelaySettings.h"

#include "tests/Support/TemporaryHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace velmo {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryHome;
using testing::contents;
using testing::entries;
using testing::mode;
using testing::writeFile;
using When = RelaySettings::When;

// The expected bytes fix the stored form: sorted keys, a two-space indent, a space before the
// colon and no newline at the end.
TEST(RelaySettings, FirstStartWritesAwayAndAnUpgradeAlways) {
  struct Case {
    bool newInstall;
    RelaySettings expected;
    const char* bytes;
  } cases[] = {
      {true, RelaySettings(When::away, 120), "{\n  \"awayAfterSeconds\" : 120,\n  \"relayWhen\" : \"away\"\n}"},
      {false, RelaySettings(When::always, 120), "{\n  \"awayAfterSeconds\" : 120,\n  \"relayWhen\" : \"always\"\n}"},
  };
  for (const auto& c : cases) {
    TemporaryHome temp;
    const fs::path home = temp.path() / "home";
    EXPECT_EQ(RelaySettings::createIfMissing(home, c.newInstall), c.expected);
    EXPECT_EQ(contents(RelaySettings::url(home)), c.bytes);
    EXPECT_EQ(mode(RelaySettings::url(home)), 0600u);
    EXPECT_EQ(mode(home), 0700u);
    EXPECT_EQ(entries(home), 1u) << "a temporary file stayed behind";
    // Reading back from disk shows that the written bytes decode to the value returned, which the
    // return value alone would not prove.
    EXPECT_EQ(RelaySettings::load(home), c.expected);
    // Once there, the file is the user's choice and a later start leaves it.
    EXPECT_EQ(RelaySettings::createIfMissing(home, !c.newInstall), c.expected);
    // The second call flips newInstall, so a rewrite would show: the first case would turn from
    // "away" to "always".
    EXPECT_EQ(contents(RelaySettings::url(home)), c.bytes);
  }
}

// An occupied path counts as settings that can't be read, not as a first start. The result is
// therefore always(), although newInstall is true and an empty path would have given away.
TEST(RelaySettings, AnythingStandingAtThePathIsNeverRewritten) {
  struct Case {
    const char* name;
    void (*make)(const fs::path& file, const fs::path& elsewhere);
  } cases[] = {
      {"invalid file", [](const fs::path& f, const fs::path&) { writeFile(f, "{\"relayWhen\":\"sometimes\"}"); }},
      {"not JSON", [](const fs::path& f, const fs::path&) { writeFile(f, "relay"); }},
      {"dangling symbolic link", [](const fs::path& f, const fs::path& e) { fs::create_symlink(e, f); }},
      {"symbolic link to away settings",
       [](const fs::path& f, const fs::path& e) {
         // The link's target holds valid away settings, so getting always() proves that the link
         // was not followed.
         writeFile(e, "{\"relayWhen\":\"away\"}");
         fs::create_symlink(e, f);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryHome temp;
    const fs::path file = RelaySettings::url(temp.path());
    const fs::path elsewhere = temp.path() / "elsewhere";
    c.make(file, elsewhere);
    const auto before = contents(file);
    // For the dangling link nothing exists at elsewhere yet; a write through the link would create
    // it and break the later comparison.
    const auto elsewhereBefore = contents(elsewhere);
    EXPECT_EQ(RelaySettings::createIfMissing(temp.path(), true), RelaySettings::always());
    EXPECT_EQ(contents(file), before);
    EXPECT_EQ(contents(elsewhere), elsewhereBefore);
    EXPECT_EQ(RelaySettings::saved(temp.path()), std::nullopt);
  }
}

// relayWhen is required and matched by exact case, while awayAfterSeconds may be absent or null
// and then becomes 120. Whole numbers are clamped to 30..900, so -5 gives 30 and 5000 gives 900. A
// value of the wrong type rejects the whole file instead of falling back to 120. 99999999999 does
// not fit 32 bits, so it has to be clamped before any narrowing.
TEST(RelaySettings, DecodesStrictlyAndClampsTheSeconds) {
  struct Case {
    const char* contents;
    std::optional<RelaySettings> saved;
  } cases[] = {
      {R"({"relayWhen":"away"})", RelaySettings(When::away, 120)},
      {R"({"relayWhen":"away","awayAfterSeconds":null})", RelaySettings(When::away, 120)},
      {R"({"relayWhen":"always","awayAfterSeconds":300,"other":[1]})", RelaySettings(When::always, 300)},
      {R"({"relayWhen":"away","awayAfterSeconds":5})", RelaySettings(When::away, 30)},
      {R"({"relayWhen":"away","awayAfterSeconds":-5})", RelaySettings(When::away, 30)},
      {R"({"relayWhen":"away","awayAfterSeconds":5000})", RelaySettings(When::away, 900)},
      {R"({"relayWhen":"away","awayAfterSeconds":99999999999})", RelaySettings(When::away, 900)},
      {R"({"relayWhen":"away","awayAfterSeconds":30})", RelaySettings(When::away, 30)},
      {R"({"relayWhen":"away","awayAfterSeconds":900})", RelaySettings(When::away, 900)},
      {R"({"relayWhen":"away","awayAfterSeconds":"60"})", std::nullopt},
      {R"({"relayWhen":"away","awayAfterSeconds":60.5})", std::nullopt},
      {R"({"relayWhen":"away","awayAfterSeconds":true})", std::nullopt},
      {R"({"relayWhen":"Away"})", std::nullopt},
      {R"({"relayWhen":"never"})", std::nullopt},
      {R"({"relayWhen":null})", std::nullopt},
      {R"({"awayAfterSeconds":60})", std::nullopt},
      {R"(["away"])", std::nullopt},
      {R"({"relayWhen":"away")", std::nullopt},
      {"", std::nullopt},
  };
  TemporaryHome temp;
  for (const auto& c : cases) {
    writeFile(RelaySettings::url(temp.path()), c.contents);
    EXPECT_EQ(RelaySettings::saved(temp.path()), c.saved) << c.contents;
    EXPECT_EQ(RelaySettings::load(temp.path()), c.saved.value_or(RelaySettings::always())) << c.contents;
  }
  // A missing file must read just like an unusable one.
  fs::remove(RelaySettings::url(temp.path()));
  EXPECT_EQ(RelaySettings::saved(temp.path()), std::nullopt);
  EXPECT_EQ(RelaySettings::load(temp.path()), RelaySettings::always());
  // The constructor clamps too, so values built in code keep the same 30..900 range as decoded
  // ones.
  EXPECT_EQ(RelaySettings(When::away, 0).awayAfterSeconds(), 30);
  EXPECT_EQ(RelaySettings(When::away, 901).awayAfterSeconds(), 900);
}

TEST(SettingsFiles, ChangesOnDiskCountAtTheNextLoad) {
  TemporaryHome temp;
  const fs::path home = temp.path();
  RelaySettings(When::away, 45).save(home);
  EXPECT_EQ(RelaySettings::load(home), RelaySettings(When::away, 45));
  // Writing behind the class's back shows that load goes to the disk again and keeps no earlier
  // value.
  writeFile(RelaySettings::url(home), R"({"relayWhen":"always","awayAfterSeconds":600})");
  EXPECT_EQ(RelaySettings::load(home), RelaySettings(When::always, 600));
  RelaySettings(When::away, 200).save(home);
  EXPECT_EQ(RelaySettings::load(home), RelaySettings(When::away, 200));
  EXPECT_EQ(entries(home), 1u);
}

TEST(SettingsFiles, ASymbolicLinkIsNotReadAndASaveReplacesOnlyTheLink) {
  TemporaryHome temp;
  const fs::path elsewhere = temp.path() / "elsewhere.json";
  // Valid content at the target means that always() below can come only from refusing the link.
  writeFile(elsewhere, R"({"relayWhen":"away","enabled":{"grok":true}})");
  fs::create_symlink(elsewhere, RelaySettings::url(temp.path()));
  EXPECT_EQ(RelaySettings::load(temp.path()), RelaySettings::always());

  RelaySettings(When::away, 60).save(temp.path());
  // The save puts a regular file where the link stood; the target keeps its bytes.
  EXPECT_FALSE(fs::is_symlink(RelaySettings::url(temp.path())));
  EXPECT_EQ(RelaySettings::load(temp.path()), RelaySettings(When::away, 60));
  EXPECT_EQ(contents(elsewhere), R"({"relayWhen":"away","enabled":{"grok":true}})");
}

// A regular file used as the home makes the save fail whatever the user's rights, so this holds
// for root as well.
TEST(SettingsFiles, SaveFailuresAreThrownButNotByCreateIfMissing) {
  TemporaryHome temp;
  const fs::path notAFolder = temp.path() / "plain";
  writeFile(notAFolder, "x");
  EXPECT_THROW(RelaySettings::always().save(notAFolder), fs::filesystem_error);
  // The failed write is swallowed and the first-start value still comes back, so a start can go on
  // without a settings file.
  EXPECT_EQ(RelaySettings::createIfMissing(notAFolder / "home", true), RelaySettings::newInstall());
  EXPECT_EQ(contents(notAFolder), "x");
}

// The pairs are {sounds, haptics}. An absent or null key leaves its own switch on, but a wrong
// type discards everything: with "sounds":"off" the valid "haptics":false is lost and both are on.
TEST(FeedbackSettings, MissingMeansOnAndBadDataMeansBothOn) {
  struct Case {
    std::optional<std::string> data;
    FeedbackSettings expected;
  } cases[] = {
      {"{}", {true, true}},
      {R"({"sounds":false})", {false, true}},
      {R"({"haptics":false,"sounds":false})", {false, false}},
      {R"({"haptics":null,"sounds":false})", {false, true}},
      {R"({"sounds":"off","haptics":false})", {true, true}},
      {"[]", {true, true}},
      {"not json", {true, true}},
      {"", {true, true}},
      {std::nullopt, {true, true}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FeedbackSettings::decode(c.data), c.expected) << c.data.value_or("(none)");
  }
  EXPECT_EQ((FeedbackSettings{false, true}).encoded(), R"({"haptics":true,"sounds":false})");
  // Both off is used for the round trip because both on is also the answer to undecodable data and
  // would hide a failure.
  const FeedbackSettings off{false, false};
  EXPECT_EQ(FeedbackSettings::decode(off.encoded()), off);
}

TEST(FeedbackSettings, OnlyRequestsMakeASound) {
  using Kind = NotificationTarget::Kind;
  const FeedbackSettings on{true, true};
  const FeedbackSettings silent{false, true};
  std::vector<std::string> kinds;
  for (const Kind kind : allCases<Kind>()) {
    kinds.emplace_back(rawValue(kind));
    const bool sounds = kind != Kind::message;
    EXPECT_EQ(NotificationSound::fileName(kind, on), sounds ? std::optional<std::string>("request.caf") : std::nullopt)
        << rawValue(kind);
    // Turning sounds off silences every kind, even though haptics stay on.
    EXPECT_EQ(NotificationSound::fileName(kind, silent), std::nullopt) << rawValue(kind);
  }
  // Pins the raw values and their order, so a kind added or renamed must be considered here.
  EXPECT_EQ(kinds, (std::vector<std::string>{"permission", "question", "test", "message"}));
  EXPECT_EQ(NotificationSound::fileName(std::nullopt, on), std::nullopt);

  std::vector<std::string> files;
  for (const RadioSound sound : allCases<RadioSound>()) files.push_back(fileName(sound));
  EXPECT_EQ(files, (std::vector<std::string>{"request.caf", "allow.caf", "deny.caf", "done.caf"}));
}

}  // namespace
}  // namespace velmo
