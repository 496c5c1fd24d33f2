/*
 * Turns an agent's registry row and a start's paths into the text of a zsh script, without writing
 * or running it. arguments makes the list of words, in which the prompt is only a placeholder, and
 * make puts them after the binary, passing paths, literal words and exported values through quote.
 * The order of the lines in make matters, since each relies on what the shell has done before it.
 */
#include "VelmoCore/Start/StartScript.h"

#include "VelmoCore/Adapters/AgentRegistry.h"

namespace velmo::StartScript {
namespace {

// The double quotes keep the prompt one word, with its spaces and wildcards untouched. The name
// must match the variable that make assigns.
constexpr std::string_view promptVariable = "\"$velmo_prompt\"";

// Ours, and writable by neither group nor others; a find that fails refuses too.
constexpr std::string_view folderCheck =
    "[ -O . ] && velmo_open=\"$(/usr/bin/find . -prune '(' -perm -020 -o -perm -002 ')' -print)\" && "
    "[ -z \"$velmo_open\" ] || { echo 'Not started: this folder belongs to another user or others may change it.' "
    ">&2; exit 1; }\n";

}  // namespace

std::optional<std::vector<Argument>> arguments(std::string_view agent, std::string_view folder,
                                               const std::optional<std::string>& sessionID) {
  const Adapters::Agent* row = Adapters::agent(agent);
  // An agent that is known but has no start row is treated like an unknown one.
  if (!row || !row->start) return std::nullopt;
  using Word = Adapters::Agent::StartWord::Kind;
  std::vector<Argument> words;
  for (const auto& word : row->start->words) {
    switch (word.kind) {
      case Word::literal:
        words.push_back(Argument::literal(std::string(word.text)));
        break;
      case Word::folder:
        words.push_back(Argument::literal(std::string(folder)));
        break;
      case Word::session:
        // The option and its id come or go together; an option left alone would swallow the next
        // word as its value.
        if (sessionID) {
          words.push_back(Argument::literal(std::string(word.text)));
          words.push_back(Argument::literal(*sessionID));
        }
        break;
      case Word::prompt:
        words.push_back(Argument::prompt());
        break;
      case Word::joinedPrompt:
        words.push_back(Argument::promptJoined(std::string(word.text)));
        break;
    }
  }
  return words;
}

bool namesSession(std::string_view agent) {
  const Adapters::Agent* row = Adapters::agent(agent);
  return row && row->start && row->start->namesSession();
}

// A quote inside closes the string, adds an escaped quote and opens it again: it's becomes
// 'it'\''s'. Empty text gives '', which still counts as a word.
std::string quote(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

std::vector<Pair> passedEnvironment(const EnvironmentMap& environment) {
  std::vector<Pair> out;
  for (const std::string_view name : {"VELMO_HOME", "VELMO_PORT"}) {
    const auto it = environment.find(name);
    // A NUL cannot be part of an environment value, so such an entry is left out rather than cut
    // short.
    if (it == environment.end() || it->second.empty() || it->second.find('\0') != std::string::npos) continue;
    out.emplace_back(it->first, it->second);
  }
  return out;
}

std::string make(const std::filesystem::path& binary, std::span<const Argument> arguments, std::string_view folder,
                 const std::filesystem::path& promptFile, const std::filesystem::path& scriptFile,
                 std::span<const Pair> environment) {
  const std::string prompt = quote(promptFile.string());
  std::string script = "#!/bin/zsh -f\n";
  script += "# Started from iPhone by Velmo Dassik. This file and the prompt file delete themselves.\n";
  script += "/bin/rm -f -- " + quote(scriptFile.string()) + "\n";
  // The -- keeps a name that begins with a dash from being read as an option. If cd fails, the
  // script ends before the prompt is read, and the prompt file is left for a later prune.
  script += "cd -- " + quote(folder) + " || exit 1\n";
  // The starter found the folder ours alone; it may have been swapped since. Checked where the
  // shell now stands, which is where the agent will run.
  script += std::string(folderCheck);
  for (const auto& [name, value] : environment) script += "export " + name + "=" + quote(value) + "\n";
  // Read before the next line deletes the file. The command substitution drops line feeds at the
  // end of the prompt.
  script += "velmo_prompt=\"$(/bin/cat -- " + prompt + ")\"\n";
  script += "/bin/rm -f -- " + prompt + "\n";
  script += "exec " + quote(binary.string());
  for (const Argument& word : arguments) {
    script += ' ';
    switch (word.kind) {
      case Argument::Kind::literal:
        script += quote(word.text);
        break;
      case Argument::Kind::promptJoined:
        // No space between the two: '--query=' followed by "$velmo_prompt" reaches the agent as a
        // single argument.
        script += quote(word.text) + std::string(promptVariable);
        break;
      case Argument::Kind::prompt:
        script += promptVariable;
        break;
    }
  }
  return script + "\n";
}

}  // namespace velmo::StartScript
