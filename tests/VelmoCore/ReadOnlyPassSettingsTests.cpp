// The read-only pass's switches: only the agents whose shell tool the pass understands count.

#include "VelmoCore/Adapters/ReadOnlyPassSettings.h"

#include "tests/Support/TemporaryHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace velmo {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryHome;

// Being switched on in the file isn't enough: claude is true in the first row and still off. One
// value that isn't a boolean voids the whole file, so "yes" for droid turns grok off as well, and
// 1 doesn't count as true.
TEST(ReadOnlyPassSettings, OnlySupportedAgentsSwitchedOnCount) {
  struct Case {
    const char* contents;
    std::vector<std::string> on;
  } cases[] = {
      {R"({"enabled":{"copilot":true,"claude":true}})", {"copilot"}},
      {R"({"enabled":{"copilot":true,"droid":true,"grok":true}})", {"copilot", "droid", "grok"}},
      {R"({"enabled":{"droid":false,"grok":true},"more":1})", {"grok"}},
      {R"({"enabled":{"Copilot":true}})", {}},
      {R"({})", {}},
      {R"({"enabled":{}})", {}},
      {R"({"enabled":{"grok":true,"droid":"yes"}})", {}},
      {R"({"enabled":{"grok":1}})", {}},
      {R"({"enabled":["grok"]})", {}},
      {R"({"enabled":null})", {}},
      {"not json", {}},
  };
  TemporaryHome temp;
  for (const auto& c : cases) {
    // Each row overwrites the same file, so a result left over from the row before would show up
    // as a mismatch.
    testing::writeFile(ReadOnlyPassSettings::url(temp.path()), c.contents);
    const auto settings = ReadOnlyPassSettings::load(temp.path());
    std::vector<std::string> on;
    // The expected lists must follow this order, since the names are collected as they are asked.
    for (const auto agent : {"claude", "Copilot", "copilot", "droid", "grok"}) {
      if (settings.isOn(agent)) on.emplace_back(agent);
    }
    EXPECT_EQ(on, c.on) << c.contents;
  }
}

TEST(ReadOnlyPassSettings, SavesPrettyPrintedWithSortedAgents) {
  TemporaryHome temp;
  // This folder doesn't exist yet, so save has to create it, and the mode checks below cover both
  // the folder and the file.
  const fs::path home = temp.path() / "home";
  const ReadOnlyPassSettings settings{{{"grok", true}, {"copilot", false}, {"claude", true}}};
  settings.save(home);
  EXPECT_EQ(testing::contents(ReadOnlyPassSettings::url(home)),
            "{\n  \"enabled\" : {\n    \"claude\" : true,\n    \"copilot\" : false,\n    \"grok\" : true\n  }\n}");
  EXPECT_EQ(testing::mode(ReadOnlyPassSettings::url(home)), 0600u);
  EXPECT_EQ(testing::mode(home), 0700u);
  // Equality also covers claude: the entry survives saving and loading although isOn ignores it.
  EXPECT_EQ(ReadOnlyPassSettings::load(home), settings);
}

TEST(ReadOnlyPassSettings, ChangesCountAtTheNextLoadAndALinkIsNotRead) {
  TemporaryHome temp;
  const fs::path home = temp.path();
  // With no file yet, loading succeeds and every agent asked about is off.
  EXPECT_FALSE(ReadOnlyPassSettings::load(home).isOn("grok"));
  ReadOnlyPassSettings{{{"grok", true}}}.save(home);
  EXPECT_TRUE(ReadOnlyPassSettings::load(home).isOn("grok"));
  testing::writeFile(ReadOnlyPassSettings::url(home), R"({"enabled":{"grok":false}})");
  EXPECT_FALSE(ReadOnlyPassSettings::load(home).isOn("grok"));

  const fs::path elsewhere = temp.path() / "elsewhere.json";
  testing::writeFile(elsewhere, R"({"enabled":{"grok":true}})");
  // The old file has to go first, because create_symlink fails when the name is taken.
  fs::remove(ReadOnlyPassSettings::url(home));
  fs::create_symlink(elsewhere, ReadOnlyPassSettings::url(home));
  // The link's target switches grok on, so false here shows that its contents were not used.
  EXPECT_FALSE(ReadOnlyPassSettings::load(home).isOn("grok"));

  // A regular file stands where the home folder should be, so nothing can be created below it. The
  // failure must reach the caller as an exception and not pass for a completed save.
  testing::writeFile(temp.path() / "plain", "x");
  EXPECT_THROW(ReadOnlyPassSettings{}.save(temp.path() / "plain"), fs::filesystem_error);
}

}  // namespace
}  // namespace velmo
