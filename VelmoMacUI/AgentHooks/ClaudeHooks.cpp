/*
 * Builds the hook entries for Claude Code's settings file and runs the shared hooks-file installer
 * over them. The entries and a test for our own commands are packed into one layout. Each install
 * or uninstall makes a fresh HooksFileInstaller from that layout and the stored paths, and a
 * HooksFileError from it is turned into a ClaudeHooksError on the way out.
 */
#include "VelmoMacUI/AgentHooks/ClaudeHooks.h"

namespace velmo {

namespace {
constexpr std::string_view agent = "claude";
}

std::string ClaudeHooks::command(std::string_view velmoBin, std::optional<int> wait) {
  return velmoCommand(velmoBin, "hook", agent, std::nullopt, wait);
}

std::string ClaudeHooks::listenCommand(std::string_view velmoBin) { return velmoCommand(velmoBin, "listen", agent); }

ClaudeHooks::Entry ClaudeHooks::listenEntry(std::string_view velmoBin) {
  return {.event = "Stop", .command = listenCommand(velmoBin), .timeout = listenTimeout, .background = true};
}

std::vector<ClaudeHooks::Entry> ClaudeHooks::entries(std::string_view velmoBin) {
  // Five short hooks share this command, which has no --wait. The permission hook's own command
  // ends in --wait 300, and its timeout of 330 leaves 30 seconds beyond that wait.
  const std::string plain = command(velmoBin);
  return {
      {.event = "PermissionRequest", .matcher = "*", .command = command(velmoBin, wait), .timeout = 330},
      {.event = "PostToolUse", .matcher = "*", .command = plain, .timeout = 10},
      {.event = "PostToolUseFailure", .matcher = "*", .command = plain, .timeout = 10},
      {.event = "Stop", .command = plain, .timeout = 10},
      {.event = "UserPromptSubmit", .command = plain, .timeout = 10},
      {.event = "SessionEnd", .command = plain, .timeout = 10},
      listenEntry(velmoBin),
  };
}

ClaudeHooksInstaller::ClaudeHooksInstaller(const SetupPaths& paths, HooksFileInstaller::Clock now)
    : ClaudeHooksInstaller(paths.claudeSettings(), paths.backupDir(), paths.cliLink().string(), std::move(now)) {}

const HookFileLayout& ClaudeHooksInstaller::layout() {
  // Built once, on the first call. The test must accept both the hook and the listen command: with
  // the first alone, an uninstall could leave the second Stop entry behind.
  static const HookFileLayout layout(std::string(agent), "claude-settings", HookFileLayout::Shape::groups(),
                                 ClaudeHooks::entries, [](std::string_view command) {
                                   return HookFileLayout::isVelmoHook(command, agent) ||
                                          HookFileLayout::isVelmoListener(command, agent);
                                 });
  return layout;
}

HooksFileInstaller ClaudeHooksInstaller::installer() const {
  return HooksFileInstaller(layout(), settings_, backupDir_, velmoBin_, now_);
}

namespace {

template <typename Step>
HookInstallOutcome mappingErrors(Step step) {
  try {
    return step();
  } catch (const HooksFileError& error) {
    // The path is carried over for a missing tool only; a malformed file loses its path here, as
    // ClaudeHooksError::malformed() takes none.
    if (error.kind() == HooksFileError::Case::missingCLI) throw ClaudeHooksError::missingCLI(error.path());
    throw ClaudeHooksError::malformed();
  }
}

}  // namespace

HookInstallOutcome ClaudeHooksInstaller::install() const {
  return mappingErrors([&] { return installer().install(); });
}

HookInstallOutcome ClaudeHooksInstaller::uninstall() const {
  return mappingErrors([&] { return installer().uninstall(); });
}

}  // namespace velmo
