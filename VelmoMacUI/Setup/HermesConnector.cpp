/*
 * Installs a plug-in folder for Hermes and switches Hermes to it by running its command line.
 * Connecting finds the program, replaces the installed folder with the app's copy and then runs a
 * fixed list of commands; disconnecting only runs commands. Each list runs in order and stops at
 * the first command that fails, which becomes an error holding the arguments, the exit status and
 * the end of the output. Nothing is rolled back, so the order of the commands decides what a
 * broken run leaves behind.
 */
#include "VelmoMacUI/Setup/HermesConnector.h"

#include "VelmoMacUI/AgentHooks/AgentFile.h"
#include "VelmoMacUI/Setup/SetupDependencies.h"
#include "VelmoShared/Text/Text.h"

namespace velmo {
namespace fs = std::filesystem;
namespace {

// The last `count` user-perceived characters of the text.
std::string lastCharacters(std::string_view text, std::size_t count) {
  // The character views point into this repaired copy, so the offset below must be taken from it
  // and not from the text passed in.
  const std::string valid = Text::toValidUTF8(text);
  const auto characters = Text::characterViews(valid);
  if (characters.size() <= count) return valid;
  // The cut falls on a character's first byte: for "aéb" and a count of 2, the character at index
  // 3 - 2 = 1 starts at byte 1, which gives "éb".
  const std::size_t start = static_cast<std::size_t>(characters[characters.size() - count].data() - valid.data());
  return valid.substr(start);
}

// Makes the text of what(), such as "commandFailed: hermes config set approvals.mode smart (exit
// code 1)". The command's output is left out of it and kept in its own field.
std::string describe(HermesError::Case c, const std::vector<std::string>& arguments, std::int32_t status) {
  switch (c) {
    case HermesError::Case::notInstalled: return "notInstalled";
    case HermesError::Case::pluginMissing: return "pluginMissing";
    case HermesError::Case::commandFailed: break;
  }
  std::string out = "commandFailed: hermes";
  for (const auto& argument : arguments) out += " " + argument;
  return out + " (exit code " + std::to_string(status) + ")";
}

// The folder `source` as `target`, each file written whole with its mode, links as links;
// without the top level's compiled-module cache, which Python makes anew. What a killed copy
// left of a file goes first.
void copyFolder(const fs::path& source, const fs::path& target, bool topLevel) {
  // Makes one level only, so the parent must already exist; copyPlugin creates it first.
  fs::create_directory(target);
  for (const auto& entry : fs::directory_iterator(source)) {
    const fs::path name = entry.path().filename();
    if (topLevel && name == "__pycache__") continue;
    const fs::path destination = target / name;
    // Must come before the other two tests, which follow links: a link to a folder would otherwise
    // be copied as a full folder.
    if (entry.is_symlink()) {
      fs::copy_symlink(entry.path(), destination);
    } else if (entry.is_directory()) {
      copyFolder(entry.path(), destination, false);
    } else if (entry.is_regular_file()) {
      AgentFile::removeLeftovers(destination, ".tmp");
      const auto contents = AgentFile::read(entry.path());
      if (contents) AgentFile::replace(destination, contents->bytes, contents->mode, ".tmp");
    }
  }
}

}  // namespace

// The base class is initialised first, so describe reads the arguments before they are moved into
// their member.
HermesError::HermesError(Case c, std::vector<std::string> arguments, std::int32_t status, std::string output)
    : std::runtime_error(describe(c, arguments, status)),
      case_(c),
      arguments_(std::move(arguments)),
      status_(status),
      output_(std::move(output)) {}

HermesError HermesError::commandFailed(std::vector<std::string> arguments, std::int32_t status, std::string_view output) {
  return HermesError(Case::commandFailed, std::move(arguments), status, lastCharacters(output, outputCharacters));
}

// The transport is switched last. When an earlier command fails, Hermes has not yet been pointed
// at a plug-in that may not be enabled, and the fallback is in place before the switch.
const HermesConnector::Commands& HermesConnector::connectCommands() {
  static const Commands commands{
      {"plugins", "enable", std::string(pluginName), "--no-allow-tool-override"},
      {"config", "set", "security.approval.transport_fallback", "builtin"},
      {"config", "set", "approvals.mode", "smart"},
      {"config", "set", "approvals.timeout", "150"},
      {"config", "set", "security.approval.transport", std::string(pluginName)},
  };
  return commands;
}

// The reverse order of connecting: the built-in transport returns first, so the plug-in is not
// disabled while approvals still go through it.
const HermesConnector::Commands& HermesConnector::disconnectCommands() {
  static const Commands commands{
      {"config", "set", "security.approval.transport", "builtin"},
      {"plugins", "disable", std::string(pluginName)},
  };
  return commands;
}

void HermesConnector::connect() const {
  const auto hermes = executable();
  if (!hermes) throw HermesError::notInstalled();
  // The folder must be in place before the first command enables the plug-in by name.
  copyPlugin();
  run(*hermes, connectCommands());
}

// Needs no plug-in source, so it also works when the app has no plug-in to copy.
void HermesConnector::disconnect() const {
  const auto hermes = executable();
  if (!hermes) throw HermesError::notInstalled();
  run(*hermes, disconnectCommands());
}

void HermesConnector::copyPlugin() const {
  // Checked before anything is removed, so a missing source leaves the installed plug-in
  // untouched.
  if (!pluginSource_ || !pathExists(*pluginSource_ / "plugin.yaml")) throw HermesError::pluginMissing();
  fs::create_directories(paths_.hermesPlugins());
  // Whatever is there goes: a folder, a file, or a link (never what it points to).
  const fs::path target = installedPlugin();
  // Starting from nothing also drops files the app's plug-in no longer has, and copy_symlink would
  // fail on a link already there.
  fs::remove_all(target);
  copyFolder(*pluginSource_, target, true);
}

void HermesConnector::run(const fs::path& hermes, const Commands& commands) const {
  for (const auto& arguments : commands) {
    const CommandResult result = runner_->run(hermes, arguments);
    // The commands after a failed one are not run.
    if (result.status != 0) throw HermesError::commandFailed(arguments, result.status, result.output);
  }
}

bool HermesConnector::pluginIsCurrent() const {
  if (!pluginSource_) return true;
  for (const char* marker : {"__init__.py", "plugin.yaml"}) {
    if (!AgentFile::sameContents(*pluginSource_ / marker, installedPlugin() / marker)) return false;
  }
  return true;
}

}  // namespace velmo
