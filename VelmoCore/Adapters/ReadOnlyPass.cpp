/*
 * Picks the shell command out of a permission request and judges whether it only reads. command
 * yields the text when agent, tool and input fit, and isReadOnly then puts it through tests that
 * can each refuse it: length, characters, parsing, the list of binaries, the risk level, secret
 * names and lastly the rules of the single command. Those rules assume the earlier tests have
 * passed, so the order matters. The word tables are built on first use and stay unchanged
 * afterwards.
 */
#include "VelmoCore/Adapters/ReadOnlyPass.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <span>
#include <vector>

#include "VelmoCore/Adapters/AgentRegistry.h"
#include "VelmoCore/Risk/CommandRules.h"
#include "VelmoCore/Diffs/HiddenCharacters.h"
#include "VelmoCore/Risk/RiskClassifier.h"
#include "VelmoCore/Risk/ShellCommand.h"
#include "VelmoShared/Text/Text.h"
#include "VelmoShared/Coding/VelmoJSON.h"

namespace velmo::ReadOnlyPass {
namespace {

using Arguments = std::span<const std::string>;

// Space is the only whitespace that passes, so a tab or line feed refuses the command, even at its
// end. The parameter is unsigned so that bytes above 0x7F compare as large values and fall outside
// the ranges.
bool isAllowed(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         allowedPunctuation.find(static_cast<char>(c)) != std::string_view::npos;
}

// The named option, or an abbreviation of it: grep and file read options with getopt_long,
// which takes any unique prefix ("grep --rec", "file --comp").
bool hasLong(const RiskClassifier::Flags& flags, std::string_view name) { return flags.hasLongAbbreviating(name); }

// Paths that stay inside the working folder.
bool operandsStayInside(const std::vector<std::string>& operands) {
  // The lambda is true for an operand that leaves the folder. Only a whole component ".." counts:
  // "src/../x" is refused, while "a..b" is a single component and stays.
  return std::none_of(operands.begin(), operands.end(), [](const std::string& operand) {
    if (operand.starts_with('/') || operand.starts_with('~')) return true;
    for (std::size_t at = 0; at <= operand.size();) {
      // Without min, a missing slash would give npos, slash + 1 would wrap to zero and the loop
      // would start over for ever.
      const std::size_t slash = std::min(operand.find('/', at), operand.size());
      if (std::string_view(operand).substr(at, slash - at) == "..") return true;
      at = slash + 1;
    }
    return false;
  });
}

bool git(Arguments args) {
  // The verb has to be the first word, so a global option in front of it, as in "git -C dir
  // status", refuses the command.
  if (args.empty() || !gitVerbs().contains(args.front())) return false;
  const Arguments rest = args.subspan(1);
  // A bare name after "git branch" creates a branch, so the words are matched against a list of
  // permitted ones instead of forbidden ones. With nothing after it, all_of is true and the plain
  // listing passes.
  if (args.front() == "branch") {
    return std::all_of(rest.begin(), rest.end(), [](const std::string& w) { return gitBranchWords().contains(w); });
  }
  return std::none_of(rest.begin(), rest.end(), [](const std::string& w) {
    return w.starts_with("--output") || w.starts_with("--ext-diff") || w == "-o";
  });
}

bool rg(const RiskClassifier::Flags& flags, const std::vector<std::string>& operands) {
  for (const auto& name : flags.longFlags) {
    if (rgRefusedLongOptions().contains(name) || name.starts_with(rgNoIgnorePrefix)) return false;
  }
  for (const auto& letter : rgRefusedShortOptions()) {
    if (flags.hasShort(letter)) return false;
  }
  // rg descends into folders by default, so its operands are checked on every call, whereas grep's
  // are checked only when it recurses.
  return operandsStayInside(operands);
}

bool grep(const RiskClassifier::Flags& flags, const std::vector<std::string>& operands) {
  // "-d" takes an action that may be "recurse". The action itself is not examined, so "-d skip"
  // counts as recursive too.
  const bool recursive = flags.hasShort("r") || flags.hasShort("R") || flags.hasShort("d") ||
                         hasLong(flags, "recursive") || hasLong(flags, "dereference-recursive") ||
                         hasLong(flags, "directories");
  // Without recursion grep reads just the files it is given, and isReadOnly has already tested
  // those words with isSecret.
  return !recursive || operandsStayInside(operands);
}

// Expects a name that isReadOnly found in binaries(): a name without a rule of its own, such as
// "ls", falls through to true. A new binary that can write or run programs therefore needs a rule
// here as well as its entry in the table.
bool commandRule(std::string_view name, Arguments args) {
  const auto flags = RiskClassifier::flags(args);
  const auto operands = RiskClassifier::operands(args);
  if (name == "find") {
    return std::none_of(args.begin(), args.end(), [](const std::string& w) { return findForbidden().contains(w); });
  }
  if (name == "git") return git(args);
  // tree's "-o" names a file to write, and "-C" makes file compile its magic data to disk, so both
  // commands could otherwise write.
  if (name == "tree") return !flags.hasShort("o") && !flags.hasShort("R") && !flags.hasLong("output");
  if (name == "file") return !flags.hasShort("C") && !hasLong(flags, "compile");
  if (name == "rg") return rg(flags, operands);
  if (name == "grep") return grep(flags, operands);
  return true;
}

}  // namespace

const std::map<std::string, std::string, std::less<>>& shellTools() {
  // The map is filled once from the registry rows that name a read-only shell tool. If a name came
  // twice, emplace would keep the first.
  static const std::map<std::string, std::string, std::less<>> tools = [] {
    std::map<std::string, std::string, std::less<>> out;
    for (const Adapters::Agent& row : Adapters::agents()) {
      if (!row.readOnlyShellTool.empty()) out.emplace(row.name, row.readOnlyShellTool);
    }
    return out;
  }();
  return tools;
}

const Words& binaries() {
  static const Words words = {"ls",  "pwd",   "cat",  "head", "tail", "wc", "grep", "rg",  "find",
                              "git", "which", "echo", "file", "stat", "du", "df",   "tree"};
  return words;
}

const Words& gitVerbs() {
  static const Words words = {"status", "log", "diff", "show", "branch"};
  return words;
}

const Words& gitBranchWords() {
  static const Words words = {"-a",         "-r",        "-v",        "-vv",    "-l",
                              "--all",      "--remotes", "--verbose", "--list", "--show-current",
                              "--no-color", "--color"};
  return words;
}

const Words& findForbidden() {
  static const Words words = {"-exec",   "-execdir", "-ok",      "-okdir", "-delete",
                              "-fprint", "-fprint0", "-fprintf", "-fls"};
  return words;
}

const Words& rgRefusedLongOptions() {
  // Written without dashes, to match the entries of flags.longFlags; the tables for find and "git
  // branch" are compared with raw words and keep theirs.
  static const Words words = {"pre", "pre-glob", "search-zip", "hidden", "unrestricted", "follow"};
  return words;
}

const Words& rgRefusedShortOptions() {
  static const Words words = {"z", "u", ".", "L"};
  return words;
}

const Words& secretNames() {
  // Entries must be lower case, because isSecret lower-cases a component before looking it up; one
  // with a capital would never match.
  static const Words words = {".ssh",
                              ".gnupg",
                              ".aws",
                              ".azure",
                              ".kube",
                              ".docker",
                              "keychains",
                              ".password-store",
                              ".netrc",
                              ".pgpass",
                              ".npmrc",
                              ".pypirc",
                              ".git-credentials",
                              ".zsh_history",
                              ".bash_history",
                              ".history",
                              ".zshrc",
                              ".zprofile",
                              ".zshenv",
                              ".bashrc",
                              ".bash_profile",
                              ".profile",
                              "credentials",
                              "gcloud",
                              "gh"};
  return words;
}

std::optional<std::string> command(std::string_view agent, const HookPayload& payload) {
  if (payload.kind != VelmoRequest::Kind::permission) return std::nullopt;
  const auto tool = shellTools().find(agent);
  if (tool == shellTools().end() || payload.tool != tool->second || !payload.toolInput) return std::nullopt;
  // The tool input is held as text and parsed here. If it does not parse, or is not an object,
  // there is no command and so nothing to pass.
  const auto input = VelmoJSON::tryParse(*payload.toolInput);
  if (!input || !input->is_object()) return std::nullopt;
  return VelmoJSON::stringValue(*input, "command");
}

bool isReadOnly(std::string_view command) {
  // Every character takes at least one byte, so the byte limit comes first and bounds the
  // cost of counting characters.
  if (command.size() > maxLength || Text::count(command) > maxLength) return false;
  // Any byte outside ASCII belongs to a scalar outside ASCII.
  if (!std::all_of(command.begin(), command.end(), [](char c) { return isAllowed(static_cast<unsigned char>(c)); })) {
    return false;
  }
  // The character test has left space as the only whitespace to trim. A command of spaces alone
  // ends up empty and is refused.
  const std::string trimmed = Text::trimmed(command);
  if (trimmed.empty() || HiddenCharacters::scan(trimmed)) return false;

  const auto parts = RiskClassifier::parse(trimmed);
  // A single part without pipes, redirects or substitutions is required, since the tests below
  // look at one list of words.
  if (parts.size() != 1) return false;
  const RiskClassifier::Part& part = parts.front();
  if (!part.redirects.empty() || !part.substitutions.empty() || part.pipedToNext || part.words.empty()) return false;
  const std::vector<std::string>& words = part.words;
  if (!binaries().contains(words.front())) return false;
  // Being in the table is not enough: the classifier looks at the whole command, and any level
  // other than low refuses it.
  if (RiskClassifier::classify(trimmed).level() != CommandRisk::Level::low) return false;

  if (std::any_of(words.begin(), words.end(), [](const std::string& w) { return isSecret(w); })) return false;
  const Arguments args = Arguments(words).subspan(1);
  for (const std::string& word : args) {
    // A value glued to an option hides from the name lookup: "--file=.netrc" is one component that
    // matches no entry. Cutting after the first "=" leaves ".netrc", which does.
    const auto equals = word.find('=');
    if (word.starts_with('-') && equals != std::string::npos && isSecret(std::string_view(word).substr(equals + 1))) {
      return false;
    }
  }
  return commandRule(words.front(), args);
}

// Tests the word as a whole first, then component by component, so a secret folder is found at any
// depth: "/srv/.AWS/x" yields "srv" and then ".AWS", which matches as ".aws".
bool isSecret(std::string_view word) {
  if (RiskClassifier::isSecretPath(word)) return true;
  for (std::size_t at = 0; at < word.size();) {
    const std::size_t slash = std::min(word.find('/', at), word.size());
    const std::string_view piece = word.substr(at, slash - at);
    // Advancing before the empty check keeps the loop moving when a leading or doubled slash gives
    // an empty component.
    at = slash + 1;
    if (piece.empty()) continue;
    if (RiskClassifier::isSecretPath(piece) || secretNames().contains(Text::lowercased(piece))) return true;
  }
  return false;
}

}  // namespace velmo::ReadOnlyPass
