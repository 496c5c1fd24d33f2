#pragma once
// Claude Code's hooks in ~/.claude/settings.json: a permission hook that waits for the phone,
// short hooks on the events that settle a request, and a listener after each turn that waits
// for a message from the phone.

#include "VelmoMacUI/AgentHooks/HookFileLayout.h"
#include "VelmoMacUI/AgentHooks/HooksFileInstaller.h"
#include "VelmoMacUI/AgentHooks/SetupPaths.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

namespace ClaudeHooks {

// The permission hook's --wait, seconds.
inline constexpr int wait = 300;
// The listener's timeout: one day.
inline constexpr int listenTimeout = 86400;

std::string command(std::string_view velmoBin, std::optional<int> wait = std::nullopt);
std::string listenCommand(std::string_view velmoBin);
Entry listenEntry(std::string_view velmoBin);
// Seven entries: PermissionRequest, PostToolUse, PostToolUseFailure, Stop, UserPromptSubmit,
// SessionEnd, then the listener on Stop.
std::vector<Entry> entries(std::string_view velmoBin);

}  // namespace ClaudeHooks

class ClaudeHooksError : public std::runtime_error {
 public:
  enum class Case { missingCLI, malformed };

  static ClaudeHooksError missingCLI(std::string path) { return ClaudeHooksError(Case::missingCLI, std::move(path)); }
  static ClaudeHooksError malformed() { return ClaudeHooksError(Case::malformed, {}); }

  Case kind() const noexcept { return case_; }
  // The tool's path, for missingCLI.
  const std::string& path() const noexcept { return path_; }
  bool operator==(const ClaudeHooksError& other) const { return case_ == other.case_ && path_ == other.path_; }

 private:
  ClaudeHooksError(Case c, std::string path)
      : std::runtime_error(c == Case::missingCLI ? "missingCLI " + path : "malformed"),
        case_(c),
        path_(std::move(path)) {}

  Case case_;
  std::string path_;
};

class ClaudeHooksInstaller {
 public:
  ClaudeHooksInstaller(std::filesystem::path settings, std::filesystem::path backupDir, std::string velmoBin,
                       HooksFileInstaller::Clock now)
      : settings_(std::move(settings)),
        backupDir_(std::move(backupDir)),
        velmoBin_(std::move(velmoBin)),
        now_(std::move(now)) {}
  // The settings file, the backup folder and the command-line link of the user's home.
  ClaudeHooksInstaller(const SetupPaths& paths, HooksFileInstaller::Clock now);

  static const HookFileLayout& layout();

  // Throw ClaudeHooksError in place of the installer's HooksFileError; other errors pass.
  HookInstallOutcome install() const;
  HookInstallOutcome uninstall() const;

  const std::filesystem::path& settings() const noexcept { return settings_; }
  const std::string& velmoBin() const noexcept { return velmoBin_; }

 private:
  HooksFileInstaller installer() const;

  std::filesystem::path settings_, backupDir_;
  std::string velmoBin_;
  HooksFileInstaller::Clock now_;
};

}  // namespace velmo
