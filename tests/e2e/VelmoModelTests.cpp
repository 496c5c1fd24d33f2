// velmo-model, the tray app's texts as the app reads them: from the build's resources, from a
// folder of one's own, and from an installed prefix.

#include "VelmoMacUI/MenuBar/MacL10nTable.h"
#include "tests/Support/TemporaryHome.h"
#include "tests/cli/RunProgram.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>

namespace velmo::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

fs::path velmoModelPath() { return fs::path(VELMO_BINARY_DIR) / "tests" / "tools" / "velmo-model"; }
fs::path sourceResources() { return fs::path(VELMO_SOURCE_DIR) / "Resources"; }

// The language comes only from LANGUAGE.
ProgramRun runModel(const std::string& language, std::vector<std::string> arguments,
                    const fs::path& program = velmoModelPath()) {
  return runProgram(program, velmoInput(std::move(arguments), {{"LANGUAGE", language},
                                                              {"LC_ALL", ""},
                                                              {"LC_MESSAGES", ""},
                                                              {"LANG", ""}}));
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    out.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "the output ends with a line feed";
  return out;
}

// The texts a run printed, by key, each key once.
std::map<std::string, std::string> texts(const ProgramRun& run) {
  EXPECT_EQ(run.status, 0) << run.err;
  std::map<std::string, std::string> out;
  std::string previous;
  for (const auto& line : splitLines(run.out)) {
    const auto tab = line.find('\t');
    EXPECT_NE(tab, std::string::npos) << line;
    const std::string key = line.substr(0, tab);
    EXPECT_LT(previous, key) << "sorted, each key once";
    previous = key;
    out.emplace(key, line.substr(tab + 1));
  }
  return out;
}

// Copies the build's resources into a folder of the test's own.
fs::path copyOfResources(const TemporaryHome& folder) {
  const fs::path copy = folder / "Resources";
  fs::copy(sourceResources(), copy, fs::copy_options::recursive);
  return copy;
}

TEST(VelmoModel, TextsListEveryKeyOnceWithItsText) {
  const auto english = texts(runModel("en", {"texts"}));
  std::vector<std::string_view> keys;
  for (const auto& [key, text] : english) keys.push_back(key);
  std::vector<std::string_view> table;
  for (const auto& entry : MacL10n::texts) table.push_back(entry.key);
  EXPECT_EQ(keys, table);
  EXPECT_EQ(english.at("pairing.failed"), "Couldn’t create the pairing. Check the ~/.velmo folder.");
  EXPECT_EQ(english.at("confirm.agentAskFirst"),
            "When %1$@ needs your approval, your iPhone or iPad is asked first. With no answer within %2$lld min, "
            "%1$@ asks you on this computer as usual.");
  EXPECT_EQ(english.at("connect.doneTitleOne"), "1 agent connected");
  EXPECT_EQ(english.at("card.edit"), "Edit %1$@ (+%2$lld −%3$lld)");
  EXPECT_EQ(english.at("settings.menuItem"), "Settings…");
  // Where the code's English names another desktop's places and keys, the resources word it.
  EXPECT_EQ(english.at("card.keysAllowDeny"), "Ctrl+↩ Allow · Ctrl+⌫ or Esc Deny");
  EXPECT_EQ(english.at("settings.showInFinder"), "Show in file manager");
  EXPECT_EQ(english.at("onboarding.menuBarHint"), "Velmo Dassik lives in the tray, at the top right of the screen.");
  // Signed out of the cloud, the user signs in again with velmo cloud.
  EXPECT_EQ(english.at("bridge.noAccount"), "iCloud: signed out · run velmo cloud sign-in");
  EXPECT_THAT(english.at("repair.noICloudAccount"), ::testing::HasSubstr("Run velmo cloud sign-in in a terminal"));

  // A language without a table of its own reads the English one.
  EXPECT_EQ(runModel("fr", {"texts"}).out, runModel("en", {"texts"}).out);
}

// No English text calls this computer a Mac or sends the user to a place only macOS has; only a
// text that quotes the phone app's own button keeps its words.
TEST(VelmoModel, EnglishTextsNameThisComputerAndItsPlacesAsALinuxDesktopHasThem) {
  const std::set<std::string_view> quotingThePhone = {"onboarding.pairStep2"};
  const std::regex mac(
      R"(\bMac\b|macOS|Login Items|Finder|System Settings|Language & Region|from Applications|Terminal window|\bDock\b)");
  std::vector<std::string> named;
  for (const auto& [key, text] : texts(runModel("en", {"texts"}))) {
    if (!quotingThePhone.contains(key) && std::regex_search(text, mac)) named.push_back(key + ": " + text);
  }
  EXPECT_THAT(named, ::testing::IsEmpty());
  const auto english = texts(runModel("en", {"texts"}));
  EXPECT_EQ(english.at("header.thisMac"), "This computer: %@");
  EXPECT_EQ(english.at("setup.unexpected"),
            "This step didn’t finish. Try again; if it keeps failing, restart the computer and try once more.");
  EXPECT_EQ(english.at("onboarding.pairStep2"), "Tap “Scan the QR on your Mac” and point the camera at this code.");
}

TEST(VelmoModel, ATranslatedKeyChangesOnlyItsOwnLine) {
  TemporaryHome folder;
  const fs::path resources = copyOfResources(folder);
  writeFile(resources / "de.lproj" / "Localizable.strings", "\"requests.allow\" = \"Erlauben\";\n");
  const std::vector<std::string> arguments{"--resources", resources.string(), "texts"};
  const ProgramRun english = runModel("en", arguments);
  const ProgramRun german = runModel("de", arguments);
  EXPECT_EQ(english.out, runModel("en", {"texts"}).out) << "a copy of the resources reads as the resources";

  const auto englishLines = splitLines(english.out);
  const auto germanLines = splitLines(german.out);
  ASSERT_EQ(englishLines.size(), germanLines.size());
  std::vector<std::pair<std::string, std::string>> changed;
  for (std::size_t i = 0; i < englishLines.size(); ++i) {
    if (englishLines[i] != germanLines[i]) changed.emplace_back(englishLines[i], germanLines[i]);
  }
  using Change = std::pair<std::string, std::string>;
  EXPECT_EQ(changed, (std::vector<Change>{{"requests.allow\tAllow", "requests.allow\tErlauben"}}));

  // A line feed in a text stays on its line.
  writeFile(resources / "de.lproj" / "Localizable.strings", "\"requests.deny\" = \"Ab-\\nlehnen\";\n");
  EXPECT_EQ(texts(runModel("de", arguments)).at("requests.deny"), "Ab-\\nlehnen");
}

TEST(VelmoModel, AnInstalledProgramReadsTheInstalledTexts) {
  TemporaryHome folder;
  const fs::path prefix = folder / "p";
  const auto install =
      runProgram(VELMO_CMAKE_COMMAND, velmoInput({"--install", VELMO_BINARY_DIR, "--prefix", prefix.string()}));
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  const fs::path installed = prefix / "share/velmo-dassik/en.lproj/Localizable.strings";
  EXPECT_EQ(contents(installed), contents(sourceResources() / "en.lproj/Localizable.strings"));

  // The installed copy is the one read, not the build's: give it a wording of its own.
  fs::create_directories(prefix / "bin");
  fs::copy_file(velmoModelPath(), prefix / "bin/velmo-model");
  writeFile(installed, contents(installed) + "\"requests.allow\" = \"Allow (installed)\";\n");
  EXPECT_EQ(texts(runModel("en", {"texts"}, prefix / "bin/velmo-model")).at("requests.allow"), "Allow (installed)");
  EXPECT_EQ(texts(runModel("en", {"texts"})).at("requests.allow"), "Allow");
}

TEST(VelmoModel, WrongCallsSayHow) {
  const std::vector<std::vector<std::string>> calls{{}, {"nothing"}, {"texts", "more"}, {"--resources"}};
  for (const auto& arguments : calls) {
    const ProgramRun run = runModel("en", arguments);
    EXPECT_EQ(run.status, 2) << ::testing::PrintToString(arguments);
    EXPECT_THAT(run.err, HasSubstr("usage: velmo-model [--resources DIR] COMMAND"));
    EXPECT_EQ(run.out, "");
  }
  const ProgramRun missing = runModel("en", {"--resources", "/nonexistent/resources", "texts"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "velmo-model: /nonexistent/resources is not a folder\n");
}

}  // namespace
}  // namespace velmo::testing
