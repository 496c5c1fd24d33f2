#pragma once
// ~/.velmo/bin/velmo, the one path every hook command runs, made to lead to the velmo of the
// installed app: a symbolic link when the app sits in a system or user install prefix, a copy
// elsewhere (a build tree, a scratch folder), so that moving or rebuilding the app cannot leave
// the hooks pointing at nothing.

#include "VelmoMacUI/AgentHooks/SetupPaths.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmo {

class CLILink {
 public:
  enum class Strategy { symlink, copy };

  // `bundledCLI` is the app's own velmo, `appURL` the app: its install prefix.
  CLILink(SetupPaths paths, std::filesystem::path bundledCLI, std::filesystem::path appURL)
      : paths_(std::move(paths)), bundledCLI_(std::move(bundledCLI)), appURL_(std::move(appURL)) {}

  // The app's velmo in the install prefix `prefix`.
  static std::filesystem::path bundledCLI(const std::filesystem::path& prefix) { return prefix / "bin/velmo"; }

  // A link when the app is under /usr/, /opt/ or ~/.local/; a copy anywhere else.
  static Strategy strategy(const std::filesystem::path& appURL, const std::filesystem::path& userHome);
  Strategy strategy() const { return strategy(appURL_, paths_.userHome()); }

  // Whether the link path already leads to the app's velmo: a link whose text is exactly its
  // path, or a copy with its contents. Never throws.
  bool isCurrent() const;
  // Makes the link current, replacing whatever is there in one step; does nothing when it
  // already is. Throws ClaudeHooksError (missingCLI) when the app's velmo cannot be run, and
  // filesystem_error.
  void install() const;

  std::filesystem::path linkPath() const { return paths_.cliLink(); }

 private:
  SetupPaths paths_;
  std::filesystem::path bundledCLI_, appURL_;
};

// Finds agents' programs: in the folders of PATH, then in six folders where tools are often
// installed.
class ToolLocator {
 public:
  explicit ToolLocator(std::vector<std::filesystem::path> directories) : directories_(std::move(directories)) {}
  static ToolLocator standard(const std::filesystem::path& userHome, const EnvironmentMap& environment);

  const std::vector<std::filesystem::path>& directories() const noexcept { return directories_; }
  // The first executable file of that name; nothing when there is none.
  std::optional<std::filesystem::path> find(const std::string& name) const;

 private:
  std::vector<std::filesystem::path> directories_;
};

}  // namespace velmo
