#pragma once
// Where agent setup finds every agent's files and its own: two folders, the user's home and
// Codex's home, and everything else derived from them. Only computes paths; never touches the
// disk, so a test points the whole of setup at a scratch folder by building one value.

#include "VelmoShared/Home/VelmoEnvironment.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>

namespace velmo {

class SetupPaths {
 public:
  // The folders are kept in standard form: "." and ".." resolved, no trailing "/". Without a
  // Codex home, ".codex" in the user's home; without a configuration folder, ".config" there.
  explicit SetupPaths(const std::filesystem::path& userHome,
                      const std::optional<std::filesystem::path>& codexHome = std::nullopt,
                      const std::optional<std::filesystem::path>& configHome = std::nullopt);
  // Over `userHome` and what the environment says of the other two: CODEX_HOME and
  // XDG_CONFIG_HOME, each only when it is an absolute path.
  static SetupPaths live(const std::filesystem::path& userHome, const EnvironmentMap& environment);

  // CODEX_HOME when it is an absolute path; nothing for a relative, empty or missing one.
  static std::optional<std::filesystem::path> codexHome(const EnvironmentMap& environment);

  const std::filesystem::path& userHome() const noexcept { return userHome_; }
  const std::filesystem::path& codexHome() const noexcept { return codexHome_; }
  // Where the desktop reads autostart entries and systemd the user's units.
  const std::filesystem::path& configHome() const noexcept { return configHome_; }

  std::filesystem::path claudeSettings() const { return inHome(".claude/settings.json"); }
  std::filesystem::path hermesConfig() const { return inHome(".hermes/config.yaml"); }
  std::filesystem::path hermesPlugins() const { return inHome(".hermes/plugins"); }
  std::filesystem::path hermesPlugin() const { return inHome(".hermes/plugins/velmo-dassik"); }
  std::filesystem::path codexHooks() const { return codexHome_ / "hooks.json"; }
  std::filesystem::path geminiDir() const { return inHome(".gemini"); }
  std::filesystem::path geminiSettings() const { return inHome(".gemini/settings.json"); }
  std::filesystem::path antigravityHooks() const { return inHome(".gemini/config/hooks.json"); }
  std::array<std::filesystem::path, 4> antigravityDirs() const;
  std::filesystem::path cursorDir() const { return inHome(".cursor"); }
  std::filesystem::path cursorHooks() const { return inHome(".cursor/hooks.json"); }
  std::filesystem::path copilotDir() const { return inHome(".copilot"); }
  std::filesystem::path copilotHooks() const { return inHome(".copilot/hooks/velmo-dassik.json"); }
  std::filesystem::path devinConfig() const { return inHome(".config/devin/config.json"); }
  std::array<std::filesystem::path, 4> devinDirs() const;
  std::filesystem::path kiroDir() const { return inHome(".kiro"); }
  std::filesystem::path kiroHooks() const { return inHome(".kiro/hooks/velmo-dassik.json"); }
  std::filesystem::path factoryDir() const { return inHome(".factory"); }
  std::filesystem::path factorySettings() const { return inHome(".factory/settings.json"); }
  std::filesystem::path qwenDir() const { return inHome(".qwen"); }
  std::filesystem::path qwenSettings() const { return inHome(".qwen/settings.json"); }
  std::filesystem::path opencodeConfigDir() const { return inHome(".config/opencode"); }
  std::filesystem::path opencodePlugin() const { return inHome(".config/opencode/plugins/velmo-dassik.js"); }
  std::filesystem::path opencodeData() const { return inHome(".local/share/opencode"); }
  // Kilo Code's folder is "plugin", singular.
  std::filesystem::path kiloPlugin() const { return inHome(".config/kilo/plugin/velmo-dassik.js"); }
  std::filesystem::path kiloData() const { return inHome(".local/share/kilo"); }
  std::filesystem::path vscodeExtensions() const { return inHome(".vscode/extensions"); }
  std::filesystem::path ampPlugin() const { return inHome(".config/amp/plugins/velmo-dassik.js"); }
  std::filesystem::path ampBin() const { return inHome(".amp/bin/amp"); }
  std::filesystem::path ampData() const { return inHome(".local/share/amp"); }
  std::filesystem::path grokDir() const { return inHome(".grok"); }
  std::filesystem::path grokBin() const { return inHome(".grok/bin/grok"); }
  std::filesystem::path grokHooks() const { return inHome(".grok/hooks/velmo-dassik.json"); }
  std::filesystem::path velmoDir() const { return inHome(".velmo"); }
  std::filesystem::path backupDir() const { return inHome(".velmo/backup"); }
  std::filesystem::path cliLink() const { return inHome(".velmo/bin/velmo"); }
  // The user's own systemd units, where an older install left its service files.
  std::filesystem::path launchAgents() const { return configHome_ / "systemd/user"; }

  // The path as shown to the user: the home folder as "~", on whole path components only.
  std::string tilde(const std::filesystem::path& path) const;

  bool operator==(const SetupPaths&) const = default;

 private:
  std::filesystem::path inHome(const char* relative) const { return userHome_ / relative; }

  std::filesystem::path userHome_, codexHome_, configHome_;
};

// The path with "." and ".." resolved and no trailing "/" (the root stays "/"). Text only.
std::filesystem::path standardized(const std::filesystem::path& path);

}  // namespace velmo
