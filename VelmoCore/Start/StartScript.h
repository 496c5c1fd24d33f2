#pragma once
// The self-deleting shell script that a terminal runs to start an agent for the phone. It
// removes itself first, enters the folder, makes sure that it is still the user's alone, reads
// the prompt from its file into a variable, removes that file and replaces itself with the
// agent. The prompt never stands in the script or on a command line, and the shell never
// expands it; every path and word is single-quoted.

#include "VelmoShared/Home/VelmoEnvironment.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmo::StartScript {

// One word of the agent's command line.
struct Argument {
  enum class Kind {
    literal,       // the text, quoted
    promptJoined,  // the text, quoted, directly followed by the prompt: one word
    prompt,        // the prompt alone
  };

  Kind kind = Kind::literal;
  std::string text;

  static Argument literal(std::string text) { return {Kind::literal, std::move(text)}; }
  static Argument promptJoined(std::string text) { return {Kind::promptJoined, std::move(text)}; }
  static Argument prompt() { return {Kind::prompt, {}}; }

  bool operator==(const Argument&) const = default;
};

using Pair = std::pair<std::string, std::string>;

// The words after the executable, as the agent's row has them: claude takes "--session-id" and
// the id when one is given, then "--" and the prompt; codex "--cd", the folder, "--" and the
// prompt; hermes "chat", "--in", the folder and "--query=" joined with the prompt. Nothing for an
// agent the phone cannot start.
std::optional<std::vector<Argument>> arguments(std::string_view agent, std::string_view folder,
                                               const std::optional<std::string>& sessionID);
// Whether a start of the agent names its session (claude's does).
bool namesSession(std::string_view agent);

// "'" + the text with every "'" written "'\''" + "'".
std::string quote(std::string_view text);

// VELMO_HOME, then VELMO_PORT, each when present, not empty and free of NUL characters.
std::vector<Pair> passedEnvironment(const EnvironmentMap& environment);

// The script's text, each line ended by a line feed.
std::string make(const std::filesystem::path& binary, std::span<const Argument> arguments, std::string_view folder,
                 const std::filesystem::path& promptFile, const std::filesystem::path& scriptFile,
                 std::span<const Pair> environment);

}  // namespace velmo::StartScript
