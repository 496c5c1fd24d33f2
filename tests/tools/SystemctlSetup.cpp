/*
 * Builds setup dependencies in layers: the live set first, then a runner that swaps in the given
 * systemctl, then login services built over that runner.
 */
#include "tests/tools/SystemctlSetup.h"

#include "Platform/LoginServices/SystemLoginServices.h"
#include "VelmoMacUI/Setup/LegacyInstall.h"
#include "VelmoShared/Home/PrivateFile.h"
#include "VelmoShared/Home/VelmoEnvironment.h"

namespace velmo {
namespace fs = std::filesystem;

CommandResult SystemctlRunner::run(const fs::path& executable, const std::vector<std::string>& arguments) const {
  // Paths compare as written, so another spelling of the same program, or a symlink to it, runs
  // unswapped.
  return runner_->run(executable == fs::path(LegacyInstall::systemctl) ? systemctl_ : executable, arguments);
}

SetupDependencies bundleDependencies(const std::optional<fs::path>& bundle, const EnvironmentMap& environment) {
  SetupDependencies out = SetupDependencies::live(bundle.value_or(fs::path("/nonexistent")), environment);
  // Drops whatever live() derived from the placeholder path.
  if (!bundle) out.pluginSource.reset();
  return out;
}

SetupDependencies systemctlDependencies(const std::optional<fs::path>& bundle, const fs::path& systemctl,
                                        const EnvironmentMap& environment) {
  SetupDependencies dependencies = bundleDependencies(bundle, environment);
  // Must come before Services is made, which copies this runner; the wrapper keeps the previous
  // one to forward to.
  dependencies.runner = std::make_shared<SystemctlRunner>(dependencies.runner, systemctl);
  // The services hold the runner they ask by reference: both live as long as any copy.
  struct Services {
    Services(const SetupDependencies& dependencies, const std::optional<fs::path>& bundle, const fs::path& systemctl)
        : runner(dependencies.runner),
          services(bundle.value_or(fs::path("/nonexistent")), dependencies.paths.configHome(), *runner,
                   PrivateFile::untrustedFolder, systemctl) {}
    // Declared before services: members initialise in this order, and services is built from
    // *runner.
    std::shared_ptr<const CommandRunner> runner;
    SystemLoginServices services;
  };
  const auto owned = std::make_shared<const Services>(dependencies, bundle, systemctl);
  // Aliasing pointer: it points at the member but shares ownership of the whole Services, runner
  // included.
  dependencies.services = std::shared_ptr<const LoginServices>(owned, &owned->services);
  return dependencies;
}

}  // namespace velmo
