#pragma once
// Agent setup for the test tools: the app in a given install prefix (or none) and a given
// systemctl in place of the system's, so that no tool reaches the user's own systemd.

#include "Platform/Process/CommandRunner.h"
#include "VelmoMacUI/Setup/SetupDependencies.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmo {

// Runs the given systemctl wherever setup would run the system's.
class SystemctlRunner : public CommandRunner {
 public:
  SystemctlRunner(std::shared_ptr<const CommandRunner> runner, std::filesystem::path systemctl)
      : runner_(std::move(runner)), systemctl_(std::move(systemctl)) {}
  CommandResult run(const std::filesystem::path& executable, const std::vector<std::string>& arguments) const override;

 private:
  std::shared_ptr<const CommandRunner> runner_;
  std::filesystem::path systemctl_;
};

// The app's setup environment over this process's environment, or the one given: the app in
// `bundle`, or no app at all.
SetupDependencies bundleDependencies(const std::optional<std::filesystem::path>& bundle,
                                     const EnvironmentMap& environment = processEnvironment());

// The same, with its commands, its login services and the older install's removal running
// `systemctl`.
SetupDependencies systemctlDependencies(const std::optional<std::filesystem::path>& bundle,
                                        const std::filesystem::path& systemctl,
                                        const EnvironmentMap& environment = processEnvironment());

}  // namespace velmo
