/*
 * Runs the Hermes connector in a temporary home with a fake hermes program and a small plugin
 * source. connect() first copies the plugin into .hermes/plugins and then sends its commands
 * through the runner; disconnect() sends two more and leaves the copy in place. The tests compare
 * the recorded command lines and the files on disk, and check that an error found beforehand
 * leaves both untouched.
 */
#include "VelmoMacUI/Setup/HermesConnector.h"

#include "tests/VelmoMacUI/FakeRunner.h"
#include "tests/VelmoMacUI/SetupTesting.h"

#include <gmock/gmock.h>

namespace velmo {
namespace {

using testing::readText;
using testing::writeText;
using ::testing::ElementsAre;
namespace fs = std::filesystem;

class HermesConnectorTest : public ::testing::Test {
 protected:
  HermesConnectorTest() {
    writeText(source / "plugin.yaml", "name: velmo-dassik\n");
    writeText(source / "__init__.py", "def register(ctx):\n    pass\n", fs::perms(0644));
    writeText(source / "lib/helper.py", "x = 1\n");
    // Lies in the source to show that compiled caches are left out of the copy.
    writeText(source / "__pycache__/__init__.cpython-311.pyc", "compiled");
    writeText(home / "bin/hermes", "#!/bin/sh\n", fs::perms(0755));
  }

  HermesConnector connector(std::optional<fs::path> pluginSource) const {
    // Built anew from the fixture's present fields, so a test can replace `runner` or change files
    // and the next connector sees it.
    return HermesConnector(SetupPaths(home.home()), ToolLocator({home / "bin"}), runner, std::move(pluginSource));
  }
  HermesConnector connector() const { return connector(source); }
  std::string hermes() const { return (home / "bin/hermes").string(); }
  fs::path installed() const { return home / ".hermes/plugins/velmo-dassik"; }

  testing::SetupHome home;
  fs::path source = home / "app/share/velmo-dassik/hermes-plugin/velmo-dassik";
  std::shared_ptr<testing::FakeRunner> runner = std::make_shared<testing::FakeRunner>();
};

TEST_F(HermesConnectorTest, ConnectCopiesThePluginThenRunsTheFiveCommands) {
  // This asks for the hermes program, which the locator finds in bin, and not for the plugin,
  // which is not copied yet.
  EXPECT_TRUE(connector().isInstalled());
  EXPECT_FALSE(connector().pluginIsCurrent());
  connector().connect();
  // The order counts: the transport is switched to the plugin last, after the plugin is enabled
  // and the fallback is set.
  EXPECT_THAT(runner->calls(),
              ElementsAre(hermes() + " plugins enable velmo-dassik --no-allow-tool-override",
                          hermes() + " config set security.approval.transport_fallback builtin",
                          hermes() + " config set approvals.mode smart", hermes() + " config set approvals.timeout 150",
                          hermes() + " config set security.approval.transport velmo-dassik"));
  EXPECT_EQ(readText(installed() / "__init__.py"), readText(source / "__init__.py"));
  EXPECT_EQ(testing::modeOf(installed() / "__init__.py"), 0644u);
  EXPECT_EQ(readText(installed() / "lib/helper.py"), "x = 1\n");
  EXPECT_FALSE(fs::exists(installed() / "__pycache__"));
  EXPECT_TRUE(connector().pluginIsCurrent());

  writeText(installed() / "lib/helper.py", "edited");
  // An edited helper does not make the copy outdated, while a changed plugin.yaml does.
  EXPECT_TRUE(connector().pluginIsCurrent());
  writeText(installed() / "plugin.yaml", "name: mine\n");
  EXPECT_FALSE(connector().pluginIsCurrent());

  connector().disconnect();
  const auto calls = runner->calls();
  // The runner keeps all calls since the start, and the first five belong to connect().
  EXPECT_THAT(std::vector(calls.begin() + 5, calls.end()),
              ElementsAre(hermes() + " config set security.approval.transport builtin",
                          hermes() + " plugins disable velmo-dassik"));
  EXPECT_TRUE(fs::exists(installed() / "plugin.yaml"));
}

TEST_F(HermesConnectorTest, WhateverIsAtThePluginsPlaceGoesButNotWhatALinkNames) {
  writeText(home / "dotfiles/velmo-dassik/plugin.yaml", "mine");
  fs::create_directories(installed().parent_path());
  fs::create_directory_symlink(home / "dotfiles/velmo-dassik", installed());
  connector().connect();
  // is_directory follows links and would also be true for the old link, so the link itself is
  // ruled out first.
  EXPECT_FALSE(fs::is_symlink(installed()));
  EXPECT_TRUE(fs::is_directory(installed()));
  EXPECT_EQ(readText(installed() / "plugin.yaml"), "name: velmo-dassik\n");
  EXPECT_EQ(readText(home / "dotfiles/velmo-dassik/plugin.yaml"), "mine");

  // A link to nothing, and a file.
  for (const bool dangling : {true, false}) {
    fs::remove_all(installed());
    if (dangling) {
      // An existence check follows the link and reports nothing there, yet the link still occupies
      // the place and has to be removed before the copy.
      fs::create_symlink(home / "gone", installed());
    } else {
      writeText(installed(), "a file");
    }
    connector().connect();
    EXPECT_EQ(readText(installed() / "plugin.yaml"), "name: velmo-dassik\n");
  }
}

TEST_F(HermesConnectorTest, NothingIsTouchedWithoutHermesOrThePlugin) {
  fs::remove(home / "bin/hermes");
  EXPECT_FALSE(connector().isInstalled());
  for (const bool connecting : {true, false}) {
    try {
      connecting ? connector().connect() : connector().disconnect();
      ADD_FAILURE() << "no error";
    } catch (const HermesError& error) {
      EXPECT_EQ(error, HermesError::notInstalled());
    }
  }
  EXPECT_FALSE(fs::exists(home / ".hermes"));

  writeText(home / "bin/hermes", "#!/bin/sh\n", fs::perms(0755));
  fs::remove(source / "plugin.yaml");
  // Once no source is given at all, and once the folder exists but has no plugin.yaml. Both must
  // fail before anything is copied or run.
  for (const auto& missing : {std::optional<fs::path>(), std::optional<fs::path>(source)}) {
    try {
      connector(missing).connect();
      ADD_FAILURE() << "no error";
    } catch (const HermesError& error) {
      EXPECT_EQ(error, HermesError::pluginMissing());
    }
  }
  // Without a source there is nothing to compare with, so the plugin counts as current.
  EXPECT_TRUE(connector(std::nullopt).pluginIsCurrent());
  EXPECT_FALSE(fs::exists(home / ".hermes"));
  EXPECT_THAT(runner->calls(), ::testing::IsEmpty());
}

TEST_F(HermesConnectorTest, AFailedCommandStopsTheRestAndKeepsTheEndOfItsOutput) {
  // 400 characters of two scalars each, after 600 plain ones.
  std::string combined;
  // An e followed by U+0301, three bytes that a reader sees as one character.
  for (int i = 0; i < 400; ++i) combined += "e\xCC\x81";
  const std::string output = std::string(600, 'x') + combined;
  runner = std::make_shared<testing::FakeRunner>([&](const std::vector<std::string>& arguments) {
    // The third argument is the key in "config set <key> <value>", so just that one command fails.
    return arguments[2] == "approvals.mode" ? CommandResult{1, output} : CommandResult{};
  });
  try {
    connector().connect();
    ADD_FAILURE() << "no error";
  } catch (const HermesError& error) {
    std::string last;
    for (int i = 0; i < 300; ++i) last += "e\xCC\x81";
    EXPECT_EQ(error, HermesError::commandFailed({"config", "set", "approvals.mode", "smart"}, 1, output));
    // The output has 600 + 400 = 1000 characters and the last 300 are kept, all of them accented.
    // Counting scalars instead would keep 150 of these, and counting bytes 100.
    EXPECT_EQ(error.output(), last);
  }
  // Enable, fallback and the failing approvals.mode ran; the timeout and the transport did not.
  // The copied plugin is not rolled back.
  EXPECT_EQ(runner->calls().size(), 3u);
  EXPECT_TRUE(fs::exists(installed() / "plugin.yaml"));
  EXPECT_EQ(HermesError::commandFailed({"a"}, -9, "short").output(), "short");

  struct Refused : CommandRunner {
    CommandResult run(const fs::path&, const std::vector<std::string>&) const override {
      throw std::system_error(ENOEXEC, std::generic_category());
    }
  };
  runner = nullptr;
  const HermesConnector refused(SetupPaths(home.home()), ToolLocator({home / "bin"}), std::make_shared<Refused>(), source);
  // A program that cannot be started gives the runner's own exception, not a HermesError.
  EXPECT_THROW(refused.disconnect(), std::system_error);
}

}  // namespace
}  // namespace velmo
