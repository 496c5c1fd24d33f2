/*
 * Holds a risk verdict, normalises its argument and codes it as JSON, with lookup tables for the
 * known codes. The public constructor and the decoder both pass the argument through clip, but the
 * decoder then uses the unchecked constructor. Neither compares the code with the tables, so an
 * unfamiliar code survives a round trip.
 */
#include "VelmoShared/Requests/CommandRisk.h"

#include "VelmoShared/Text/Text.h"
#include "VelmoShared/Coding/VelmoJSON.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace velmo {

const std::vector<std::string_view>& CommandRisk::Code::all() {
  // Built on the first call and then shared, so callers may keep the reference.
  static const std::vector<std::string_view> codes = {
      recursiveDelete, deletes,       privileged,    permissionsRecursive, changesPermissions,
      gitForcePush,    gitResetHard,  gitClean,      gitPush,              gitChanges,
      pipeToShell,     packageInstall, dockerDestroy, diskErase,           killProcesses,
      writesSensitive, writesFile,    uploads,       networkSend,          download,
      readsSecrets,    readsEnvironment, readOnly,   unknownCommand,       disguised,
  };
  return codes;
}

const std::vector<std::string_view>& CommandRisk::Code::withArgument() {
  static const std::vector<std::string_view> codes = {
      recursiveDelete, deletes,    permissionsRecursive, changesPermissions, packageInstall,
      diskErase,       killProcesses, writesSensitive,   writesFile,         uploads,
      networkSend,     download,   readsSecrets,
  };
  return codes;
}

bool CommandRisk::Code::takesArgument(std::string_view code) {
  const auto& codes = withArgument();
  // The match is exact and case-sensitive, and a code outside the list gives false.
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

CommandRisk::CommandRisk(Level level, std::string_view code, std::optional<std::string> argument)
    : level_(level), code_(code) {
  if (argument) {
    std::string clipped = clip(*argument);
    if (!clipped.empty()) argument_ = std::move(clipped);
  }
}

std::string CommandRisk::clip(std::string_view text) {
  // Lines are joined before the cut, so the joining spaces count too: two lines of 40 characters
  // make 81, which are cut to 60.
  return Text::clip(Text::joinedLines(text), maxArgumentLength);
}

nlohmann::json CommandRisk::toJSON() const {
  nlohmann::json out = nlohmann::json::object();
  out["level"] = std::string(rawValue(level_));
  out["code"] = code_;
  if (argument_) out["argument"] = *argument_;
  return out;
}

CommandRisk CommandRisk::fromJSON(const nlohmann::json& value) {
  VelmoJSON::requireObject(value, "risk");
  const auto levelText = VelmoJSON::stringValue(value, "level");
  // A level that is missing, not text or unknown, such as "severe", becomes medium and does not
  // fail the decode.
  const Level level = levelText ? fromRawValue<Level>(*levelText).value_or(Level::medium) : Level::medium;
  std::string code = VelmoJSON::stringValue(value, "code").value_or(std::string(Code::unknownCommand));
  std::optional<std::string> argument;
  if (auto text = VelmoJSON::stringValue(value, "argument")) argument = clip(*text);
  // An argument that clips to nothing stays present as an empty string here, where the public
  // constructor would drop it.
  return CommandRisk(Unchecked{}, level, std::move(code), std::move(argument));
}

}  // namespace velmo
