#pragma once
// velmo-release, the release maker's tool: raises the build number of the iOS and Mac
// projects, writes the update server's signed files for a build, seals an installed app folder,
// and publishes a build into a channel folder. Never installed: nothing in the app runs it.

#include "VelmoShared/Home/VelmoEnvironment.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace velmo::ReleaseTool {

// The usage text, byte for byte, with its final line feed.
extern const std::string_view usage;

inline constexpr int runtimeError = 1;
inline constexpr int usageError = 2;

// What went wrong, after the "velmo-release: " prefix, and the exit status.
struct Failure {
  std::string message;
  int code = runtimeError;
  bool operator==(const Failure&) const = default;
};

struct BumpCommand {
  std::filesystem::path repo;
  bool ios = false;
  bool mac = false;
  bool dryRun = false;
  bool operator==(const BumpCommand&) const = default;
};

struct SiteCommand {
  std::filesystem::path zip;
  std::string version;
  std::int64_t build = 0;
  std::string minimumOS;
  std::string notes;
  std::string baseURL;
  std::filesystem::path key;
  std::filesystem::path folder;
  bool operator==(const SiteCommand&) const = default;
};

struct PublishCommand {
  std::filesystem::path zip;
  std::string version;
  std::int64_t build = 0;
  int keep = 3;
  std::optional<std::filesystem::path> folder;  // none: the channel's default folder
  bool operator==(const PublishCommand&) const = default;
};

struct SealCommand {
  std::filesystem::path app;  // an installed app folder
  std::filesystem::path key;  // the release signing key file
  std::string team;
  bool operator==(const SealCommand&) const = default;
};

using Command = std::variant<BumpCommand, SiteCommand, PublishCommand, SealCommand>;

// The command of the arguments (without the program's name); usage failures have code 2.
std::variant<Command, Failure> parse(std::span<const std::string> arguments);

// Parses and runs: what it did on `out`, a failure as "velmo-release: <message>" on `err`.
// Returns the exit status.
int run(std::span<const std::string> arguments, const EnvironmentMap& environment, std::ostream& out,
        std::ostream& err);

}  // namespace velmo::ReleaseTool
