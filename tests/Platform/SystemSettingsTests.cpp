// Which settings panes the desktop can open: the tool found on PATH with the pane's name, GNOME's
// before KDE's, and none for a pane no desktop has.

#include "Platform/Desktop/SystemSettings.h"
#include "Platform/Desktop/Workspace.h"
#include "tests/Support/Eventually.h"
#include "tests/Support/FakeTools.h"

#include <gtest/gtest.h>

#include <chrono>

namespace velmo {
namespace {

namespace fs = std::filesystem;
using Pane = SystemSettings::Pane;
using Words = std::vector<std::string>;

// The workspace's PATH holds just the fake folder, so a settings tool installed on the machine
// cannot change a result.
struct FakeTools : testing::FakeTools {
  // The tool is a process of its own and may record its run after open has returned, hence the
  // wait.
  std::string waitedFor(const std::string& name) const {
    testing::eventually([&] { return hasRun(name); }, std::chrono::seconds(10));
    return ran(name);
  }
  Workspace workspace() const { return Workspace({{"PATH", bin.string()}}); }
};

TEST(SystemSettings, APaneOpensOnlyWithATool) {
  struct Case {
    std::vector<std::string> tools;
    Pane pane;
    std::optional<Words> words;  // the tool relative to the fake bin folder
  };
  // GNOME's tool wins even where KDE's was added first, and a pane without a counterpart stays
  // without a command although both tools are there.
  const Case cases[] = {
      {{}, Pane::network, std::nullopt},
      {{"gnome-control-center"}, Pane::network, Words{"gnome-control-center", "network"}},
      {{"systemsettings"}, Pane::network, Words{"systemsettings", "kcm_networkmanagement"}},
      {{"systemsettings", "gnome-control-center"}, Pane::network, Words{"gnome-control-center", "network"}},
      {{"gnome-control-center"}, Pane::language, Words{"gnome-control-center", "region"}},
      {{"systemsettings"}, Pane::language, Words{"systemsettings", "kcm_regionandlang"}},
      {{"gnome-control-center", "systemsettings"}, Pane::appleAccount, std::nullopt},
  };
  for (const Case& c : cases) {
    FakeTools tools;
    for (const auto& tool : c.tools) tools.add(tool);
    auto expected = c.words;
    // Each row gets a new fake folder, so the table can hold only the bare name. The command
    // starts with the tool's full path: gnome-control-center becomes that name inside this row's
    // bin folder.
    if (expected) expected->front() = (tools.bin / expected->front()).string();
    EXPECT_EQ(SystemSettings::command(c.pane, tools.workspace()), expected) << static_cast<int>(c.pane);
  }
}

TEST(SystemSettings, OpenStartsThePanesTool) {
  FakeTools tools;
  // Each call builds its own Workspace, so the tool added between the two calls is found by the
  // second.
  EXPECT_FALSE(SystemSettings::open(Pane::network, tools.workspace()));
  tools.add("gnome-control-center");
  EXPECT_TRUE(SystemSettings::open(Pane::network, tools.workspace()));
  // The recorded arguments show that the pane's name went to the tool as its one argument.
  EXPECT_EQ(tools.waitedFor("gnome-control-center"), "network\n");
  EXPECT_FALSE(SystemSettings::open(Pane::appleAccount, tools.workspace()));
}

}  // namespace
}  // namespace velmo
