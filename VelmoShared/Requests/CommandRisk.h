#pragma once
// The risk verdict of a shell command: a level, a code that says why, and a short argument.

#include "VelmoShared/Coding/RawValue.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

class CommandRisk {
 public:
  // Declaration order is the order of risk: low < medium < high.
  enum class Level { low, medium, high };

  struct Code {
    static constexpr std::string_view recursiveDelete = "recursiveDelete";
    static constexpr std::string_view deletes = "deletes";
    static constexpr std::string_view privileged = "privileged";
    static constexpr std::string_view permissionsRecursive = "permissionsRecursive";
    static constexpr std::string_view changesPermissions = "changesPermissions";
    static constexpr std::string_view gitForcePush = "gitForcePush";
    static constexpr std::string_view gitResetHard = "gitResetHard";
    static constexpr std::string_view gitClean = "gitClean";
    static constexpr std::string_view gitPush = "gitPush";
    static constexpr std::string_view gitChanges = "gitChanges";
    static constexpr std::string_view pipeToShell = "pipeToShell";
    static constexpr std::string_view packageInstall = "packageInstall";
    static constexpr std::string_view dockerDestroy = "dockerDestroy";
    static constexpr std::string_view diskErase = "diskErase";
    static constexpr std::string_view killProcesses = "killProcesses";
    static constexpr std::string_view writesSensitive = "writesSensitive";
    static constexpr std::string_view writesFile = "writesFile";
    static constexpr std::string_view uploads = "uploads";
    static constexpr std::string_view networkSend = "networkSend";
    static constexpr std::string_view download = "download";
    static constexpr std::string_view readsSecrets = "readsSecrets";
    static constexpr std::string_view readsEnvironment = "readsEnvironment";
    static constexpr std::string_view readOnly = "readOnly";
    static constexpr std::string_view unknownCommand = "unknownCommand";
    static constexpr std::string_view disguised = "disguised";

    // The 25 codes in table order.
    static const std::vector<std::string_view>& all();
    // The codes whose sentence on a client names the argument.
    static const std::vector<std::string_view>& withArgument();
    static bool takesArgument(std::string_view code);
  };

  static constexpr std::size_t maxArgumentLength = 60;

  // An argument is clipped; one that clips to nothing becomes no argument.
  CommandRisk(Level level, std::string_view code, std::optional<std::string> argument = std::nullopt);

  // Joins the lines of a text with single spaces and cuts it to 60 characters.
  static std::string clip(std::string_view text);

  Level level() const noexcept { return level_; }
  const std::string& code() const noexcept { return code_; }
  const std::optional<std::string>& argument() const noexcept { return argument_; }

  nlohmann::json toJSON() const;
  // Lenient: fails only when the value is not an object.
  static CommandRisk fromJSON(const nlohmann::json& value);

  bool operator==(const CommandRisk&) const = default;

 private:
  struct Unchecked {};
  CommandRisk(Unchecked, Level level, std::string code, std::optional<std::string> argument)
      : level_(level), code_(std::move(code)), argument_(std::move(argument)) {}

  Level level_;
  std::string code_;
  std::optional<std::string> argument_;
};

template <>
struct RawValues<CommandRisk::Level> {
  static constexpr std::pair<CommandRisk::Level, std::string_view> table[] = {
      {CommandRisk::Level::low, "low"},
      {CommandRisk::Level::medium, "medium"},
      {CommandRisk::Level::high, "high"},
  };
};

}  // namespace velmo
