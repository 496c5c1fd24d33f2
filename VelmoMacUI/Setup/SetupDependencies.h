#pragma once
// Everything agent setup reaches outside itself through: the user's files, the login services,
// outside commands, where programs are found, the app and its velmo, the user, the clock and
// the folders that hold applications. Copied freely: every copy shares the same services and
// runner, which may be used from any thread. Also the rows of the agents with installers of
// their own that setup serves.

#include "Platform/LoginServices/LoginServices.h"
#include "Platform/Process/CommandRunner.h"
#include "VelmoMacUI/AgentHooks/HooksFileInstaller.h"
#include "VelmoMacUI/AgentHooks/SetupPaths.h"
#include "VelmoMacUI/Setup/CLILink.h"
#include "VelmoMacUI/Setup/HermesConnector.h"
#include "VelmoMacUI/Setup/OwnAgent.h"
#include "VelmoShared/Coding/VelmoJSON.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

struct SetupDependencies {
  // What they are made of, in the order of the fields below.
  struct Parts {
    SetupPaths paths;
    std::shared_ptr<const LoginServices> services;
    std::shared_ptr<const CommandRunner> runner;
    ToolLocator locator;
    std::filesystem::path bundledCLI;
    std::filesystem::path appURL;
    std::optional<std::filesystem::path> pluginSource = std::nullopt;
    std::uint32_t uid = 0;
    std::function<Date()> now;
    // Without application folders, only ~/Applications.
    std::optional<std::vector<std::filesystem::path>> applicationDirs = std::nullopt;
    std::span<const OwnAgents::Row> ownAgents = OwnAgents::rows();
  };

  explicit SetupDependencies(Parts parts);

  // The live value for the app installed in the prefix `bundle`, over the user's home and this
  // environment: systemd login services, commands with a minute each, PATH and the usual tool
  // folders, the Hermes plug-in among the prefix's shared files when they are there.
  static SetupDependencies live(const std::filesystem::path& bundle, const EnvironmentMap& environment);

  // The Hermes plug-in folder of an install prefix; nothing when the prefix has no shared
  // files of ours.
  static std::optional<std::filesystem::path> pluginSourceIn(const std::filesystem::path& bundle);

  // Whether a folder of applicationDirs holds an entry of that name.
  bool hasApp(std::string_view name) const;

  // The installer of our entries merged into a file of an agent's: the entries with the
  // command-line link's absolute path, backups in ~/.velmo/backup. It does no I/O until used.
  HooksFileInstaller mergedInstaller(const HookFileLayout& layout, std::filesystem::path file) const;

  // Hermes' connector over these paths, locator, runner and plug-in.
  HermesConnector hermesConnector() const { return HermesConnector(paths, locator, runner, pluginSource); }

  // Whether `ToolLocator::find` finds the program.
  bool onPath(const std::string& program) const { return locator.find(program).has_value(); }

  SetupPaths paths;
  std::shared_ptr<const LoginServices> services;
  std::shared_ptr<const CommandRunner> runner;
  ToolLocator locator;
  std::filesystem::path bundledCLI;
  std::filesystem::path appURL;
  std::optional<std::filesystem::path> pluginSource;
  std::uint32_t uid;
  std::function<Date()> now;
  std::vector<std::filesystem::path> applicationDirs;
  // Where setup says what failed underneath a failure that the user sees only as unexpected:
  // "setup: filesystem error: …". From any thread; none: nowhere.
  using Log = std::function<void(const std::string& line)>;
  Log log{};
  // The agents with installers of their own; rows that live as long as every copy.
  std::span<const OwnAgents::Row> ownAgents;
};

// For previews: every command "fails" with status 1 and no output, and nothing is started.
struct NoRunner : CommandRunner {
  CommandResult run(const std::filesystem::path&, const std::vector<std::string>&) const override { return {1, {}}; }
};

// For previews and tests: every service in one status, and nothing changes.
struct FixedLoginServices : LoginServices {
  explicit FixedLoginServices(ServiceStatus status) : fixed(status) {}
  ServiceStatus status(AppService) const override { return fixed; }
  void registerService(AppService) const override {}
  void unregisterService(AppService) const override {}
  void openLoginItemsSettings() const override {}
  ServiceStatus fixed;
};

// No service is registered.
struct NoLoginServices : FixedLoginServices {
  NoLoginServices() : FixedLoginServices(ServiceStatus::notRegistered) {}
};

// Whether anything is at the path, a link's target followed. Never throws.
bool pathExists(const std::filesystem::path& path) noexcept;

}  // namespace velmo
