/*
 * Assembles the live dependencies of setup from an install prefix and an environment, and answers
 * small questions over them. The home folder is settled first, because the setup paths, the tool
 * locator and the per-user application folder derive from it. One heap object then holds the
 * command runner and the login services built on it, and the two pointers handed out share its
 * ownership.
 */
#include "VelmoMacUI/Setup/SetupDependencies.h"

#include "Platform/LoginServices/SystemLoginServices.h"
#include "Platform/Process/ProcessRunner.h"
#include "Platform/System/UserAccount.h"
#include "VelmoShared/Home/PrivateFile.h"
#include "VelmoShared/Localization/Bundle.h"

#include <unistd.h>

#include <algorithm>

namespace velmo {
namespace fs = std::filesystem;

bool pathExists(const fs::path& path) noexcept {
  // The error_code overload reports a path that cannot be examined as absent instead of throwing.
  std::error_code error;
  return fs::exists(path, error);
}

// paths is declared first and so initialized first. The applicationDirs default needs that: it
// reads the member, because parts.paths has been moved from by then.
SetupDependencies::SetupDependencies(Parts parts)
    : paths(std::move(parts.paths)),
      services(std::move(parts.services)),
      runner(std::move(parts.runner)),
      locator(std::move(parts.locator)),
      bundledCLI(std::move(parts.bundledCLI)),
      appURL(std::move(parts.appURL)),
      pluginSource(std::move(parts.pluginSource)),
      uid(parts.uid),
      now(std::move(parts.now)),
      applicationDirs(parts.applicationDirs ? std::move(*parts.applicationDirs)
                                            : std::vector<fs::path>{paths.userHome() / "Applications"}),
      ownAgents(parts.ownAgents) {}

std::optional<fs::path> SetupDependencies::pluginSourceIn(const fs::path& bundle) {
  const fs::path shared = Bundle::installedResources(bundle);
  if (!pathExists(shared)) return std::nullopt;
  // Only the shared folder was checked, so the returned plug-in folder may itself be missing.
  return shared / "hermes-plugin" / "velmo-dassik";
}

SetupDependencies SetupDependencies::live(const fs::path& bundle, const EnvironmentMap& environment) {
  const auto homeVariable = environment.find("HOME");
  // An unset HOME is passed as none, but a HOME set to nothing is passed as an empty string.
  const fs::path home = UserAccount::homeFolder(
      homeVariable == environment.end() ? std::nullopt : std::optional<std::string_view>(homeVariable->second));
  SetupPaths paths = SetupPaths::live(home, environment);

  // The login services run systemctl through the same runner, which lives as long as they do.
  struct Live {
    explicit Live(const fs::path& bundle, const fs::path& configHome)
        : services(bundle, configHome, runner, PrivateFile::untrustedFolder) {}
    // Must stay declared before services, whose constructor is handed it.
    ProcessRunner runner{60};
    SystemLoginServices services;
  };
  // The pointers made from this alias one member each but own the whole object, so a holder of
  // services alone still keeps the runner alive. configHome() is read here, before paths is moved
  // away below.
  const auto live = std::make_shared<const Live>(bundle, paths.configHome());
  return SetupDependencies({
      .paths = std::move(paths),
      .services = std::shared_ptr<const LoginServices>(live, &live->services),
      .runner = std::shared_ptr<const CommandRunner>(live, &live->runner),
      .locator = ToolLocator::standard(home, environment),
      .bundledCLI = CLILink::bundledCLI(bundle),
      .appURL = bundle,
      .pluginSource = pluginSourceIn(bundle),
      .uid = static_cast<std::uint32_t>(::getuid()),
      .now = [] { return std::chrono::system_clock::now(); },
      .applicationDirs = std::vector<fs::path>{"/Applications", home / "Applications"},
  });
}

HooksFileInstaller SetupDependencies::mergedInstaller(const HookFileLayout& layout, fs::path file) const {
  return HooksFileInstaller(layout, std::move(file), paths.backupDir(), paths.cliLink().string(), now);
}

bool SetupDependencies::hasApp(std::string_view name) const {
  return std::any_of(applicationDirs.begin(), applicationDirs.end(),
                     [&](const fs::path& folder) { return pathExists(folder / name); });
}

}  // namespace velmo
