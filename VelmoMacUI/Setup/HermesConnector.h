#pragma once
// Connects Hermes through a plug-in of ours and Hermes' own command line: copies the app's
// plug-in folder into ~/.hermes/plugins/velmo-dassik, enables it and makes it Hermes' approval
// transport, with Hermes' own prompt as the fallback; disconnect puts the built-in transport
// back and disables the plug-in, which stays installed. Whether Hermes is connected is read
// from its configuration by detection.

#include "Platform/Process/CommandRunner.h"
#include "VelmoMacUI/AgentHooks/SetupPaths.h"
#include "VelmoMacUI/Setup/CLILink.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

class HermesError : public std::runtime_error {
 public:
  enum class Case { commandFailed, notInstalled, pluginMissing };

  // `output` is cut to its last outputCharacters user-perceived characters.
  static HermesError commandFailed(std::vector<std::string> arguments, std::int32_t status, std::string_view output);
  static HermesError notInstalled() { return HermesError(Case::notInstalled, {}, 0, {}); }
  static HermesError pluginMissing() { return HermesError(Case::pluginMissing, {}, 0, {}); }

  static constexpr std::size_t outputCharacters = 300;

  Case kind() const noexcept { return case_; }
  // The failed command's arguments after the executable, its exit status and the end of its
  // output; for commandFailed only.
  const std::vector<std::string>& arguments() const noexcept { return arguments_; }
  std::int32_t status() const noexcept { return status_; }
  const std::string& output() const noexcept { return output_; }

  bool operator==(const HermesError& other) const {
    return case_ == other.case_ && arguments_ == other.arguments_ && status_ == other.status_ && output_ == other.output_;
  }

 private:
  HermesError(Case c, std::vector<std::string> arguments, std::int32_t status, std::string output);

  Case case_;
  std::vector<std::string> arguments_;
  std::int32_t status_;
  std::string output_;
};

class HermesConnector {
 public:
  static constexpr std::string_view pluginName = "velmo-dassik";
  using Commands = std::vector<std::vector<std::string>>;
  // Run after `hermes`, in order.
  static const Commands& connectCommands();
  static const Commands& disconnectCommands();

  // `pluginSource` is the app's plug-in folder, when the app has one.
  HermesConnector(SetupPaths paths, ToolLocator locator, std::shared_ptr<const CommandRunner> runner,
                  std::optional<std::filesystem::path> pluginSource)
      : paths_(std::move(paths)),
        locator_(std::move(locator)),
        runner_(std::move(runner)),
        pluginSource_(std::move(pluginSource)) {}

  // The first `hermes` of the locator, looked up afresh.
  std::optional<std::filesystem::path> executable() const { return locator_.find("hermes"); }
  bool isInstalled() const { return executable().has_value(); }

  // Throw HermesError, filesystem_error, or what the runner throws; what was done before a
  // failure stays done.
  void connect() const;
  void disconnect() const;

  // Whether the installed plug-in's "__init__.py" and "plugin.yaml" hold the app's bytes; true
  // when the app has no plug-in.
  bool pluginIsCurrent() const;

  std::filesystem::path installedPlugin() const { return paths_.hermesPlugin(); }

 private:
  void copyPlugin() const;
  void run(const std::filesystem::path& hermes, const Commands& commands) const;

  SetupPaths paths_;
  ToolLocator locator_;
  std::shared_ptr<const CommandRunner> runner_;
  std::optional<std::filesystem::path> pluginSource_;
};

}  // namespace velmo
