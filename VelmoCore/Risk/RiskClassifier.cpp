#include "VelmoCore/Risk/RiskClassifier.h"

#include "VelmoCore/Risk/TextToolScripts.h"
#include "VelmoShared/Text/ASCII.h"
#include "VelmoShared/Text/Text.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <optional>
#include <utility>

namespace velmo::RiskClassifier {
namespace {

using Level = CommandRisk::Level;
using Code = CommandRisk::Code;
using WordSet = std::unordered_set<std::string_view>;

// Scripts and substitutions are looked into this many levels below the command line.
constexpr int maxDepth = 3;

CommandRisk unknown() { return CommandRisk(Level::medium, Code::unknownCommand); }
CommandRisk readOnly() { return CommandRisk(Level::low, Code::readOnly); }

// Keeps the first candidate of the highest level.
class Strongest {
 public:
  void add(CommandRisk verdict) {
    if (!kept_ || verdict.level() > kept_->level()) kept_ = std::move(verdict);
  }
  bool empty() const { return !kept_.has_value(); }
  CommandRisk result() && { return kept_ ? *std::move(kept_) : unknown(); }

 private:
  std::optional<CommandRisk> kept_;
};

const WordSet& shells() {
  static const WordSet words = {"sh", "bash", "zsh", "dash", "ksh", "fish"};
  return words;
}

const WordSet& interpreters() {
  static const WordSet words = {"python", "python3", "node", "ruby", "perl"};
  return words;
}

const WordSet& fetchers() {
  static const WordSet words = {"curl", "wget"};
  return words;
}

const WordSet& wrappers() {
  static const WordSet words = {"command", "builtin", "nohup", "time", "exec", "nice", "caffeinate", "xargs"};
  return words;
}

const WordSet& diskTools() {
  static const WordSet words = {"dd", "mkfs", "fdisk", "gpt", "newfs_apfs", "newfs_hfs", "asr"};
  return words;
}

const WordSet& readOnlyTools() {
  static const WordSet words = {
      "ls",      "cat",     "head",     "tail",     "less",     "more",   "grep",     "egrep",   "fgrep",  "rg",
      "ag",      "find",    "fd",       "pwd",      "echo",     "printf", "wc",       "which",   "whereis", "type",
      "file",    "stat",    "du",       "df",       "tree",     "sort",   "uniq",     "diff",    "cmp",    "cut",
      "tr",      "awk",     "sed",      "jq",       "yq",       "date",   "whoami",   "id",      "uname",  "hostname",
      "ps",      "basename", "dirname", "realpath", "readlink", "cd",     "true",     "false",   "test",   "[",
      "column",  "nl",      "md5",      "shasum",   "sha256sum", "md5sum", "otool",   "lipo",    "sw_vers", "uptime",
      "man",     "open",    "ping",     "dig",      "nslookup", "lsof",   "top",      "env",     "printenv"};
  return words;
}

const std::unordered_map<std::string_view, WordSet>& packageManagers() {
  static const std::unordered_map<std::string_view, WordSet> managers = [] {
    std::unordered_map<std::string_view, WordSet> m = {
        {"brew", {"install", "reinstall", "upgrade", "uninstall", "remove", "rm", "tap"}},
        {"npm", {"install", "i", "add", "uninstall", "remove", "rm", "update", "ci"}},
        {"pnpm", {"add", "install", "i", "remove", "update"}},
        {"yarn", {"add", "global", "remove", "install"}},
        {"go", {"install"}},
        {"uv", {"pip", "tool"}},
    };
    for (std::string_view name : {"pip", "pip3", "pipx", "gem", "cargo", "port", "mas"}) m[name] = {"install", "uninstall"};
    for (std::string_view name : {"apt", "apt-get"}) m[name] = {"install", "remove", "purge"};
    return m;
  }();
  return managers;
}

const WordSet& settingsTools() {
  static const WordSet words = {"launchctl", "defaults", "crontab", "systemsetup", "networksetup",
                                "pmset",     "csrutil",  "spctl",   "tccutil"};
  return words;
}

// Options of read-only tools that hand them a program of the caller's choosing to run.
struct ProgramOptions {
  WordSet shortFlags;
  std::vector<std::string_view> longFlags;
};
const std::map<std::string_view, ProgramOptions, std::less<>>& programOptions() {
  static const std::map<std::string_view, ProgramOptions, std::less<>> tools = {
      {"rg", {{}, {"pre", "hostname-bin"}}},
      {"ag", {{}, {"pager"}}},
      {"fd", {{"x", "X"}, {"exec", "exec-batch"}}},
      {"sort", {{}, {"compress-program"}}},
      {"man", {{"P", "H", "C"}, {"pager", "html", "config-file"}}},
  };
  return tools;
}

// Options of a tool that take a value: letters, and long names matched whole or, for tools that
// read them with getopt_long, by any prefix.
struct ValueOptions {
  std::string_view letters;
  std::vector<std::string_view> longNames;
  bool abbreviations = false;
};

// The value-taking option one word gives: its letter or long name, and its value, written in
// the word or (inNextWord) the word after it.
struct GivenValue {
  std::string_view option;
  std::string_view attached;
  bool inNextWord = false;
};
std::optional<GivenValue> valueOption(std::string_view word, const ValueOptions& known) {
  if (word.starts_with("--")) {
    const std::size_t equals = word.find('=');
    const std::string_view given = word.substr(2, equals == std::string_view::npos ? std::string_view::npos : equals - 2);
    if (given.empty()) return std::nullopt;
    for (const std::string_view full : known.longNames) {
      if (full != given && !(known.abbreviations && full.starts_with(given))) continue;
      if (equals == std::string_view::npos) return GivenValue{full, {}, true};
      return GivenValue{full, word.substr(equals + 1), false};
    }
    return std::nullopt;
  }
  if (word.size() < 2 || word[0] != '-') return std::nullopt;
  // In a cluster of letters the first that takes a value takes the rest of the word, or the next one.
  const std::size_t letter = word.find_first_of(known.letters, 1);
  if (letter == std::string_view::npos) return std::nullopt;
  return GivenValue{word.substr(letter, 1), word.substr(letter + 1), letter + 1 == word.size()};
}

// Read-only tools with options that write the tool's output to the file they name, beside the
// tool's other value-taking options (so "sort -to" is a separator, not an output file).
struct FileOptions {
  ValueOptions values;
  std::vector<std::string_view> writers;
};
const std::map<std::string_view, FileOptions, std::less<>>& fileOptions() {
  // Entry by entry: GCC 12 at -O3 reads the destruction of one initializer list of these nested
  // lists as a use of uninitialized vectors.
  static const std::map<std::string_view, FileOptions, std::less<>> tools = [] {
    std::map<std::string_view, FileOptions, std::less<>> out;
    out.emplace("sort", FileOptions{ValueOptions{"oktST", {"output"}, true}, {"o", "output"}});
    out.emplace("tree", FileOptions{ValueOptions{"oLPI", {}, true}, {"o"}});
    return out;
  }();
  return tools;
}

// The file a read-only tool is told to write its output to; nullopt when it writes none.
std::optional<std::string> writtenFile(std::string_view name, std::span<const std::string> args) {
  const auto tool = fileOptions().find(name);
  if (tool == fileOptions().end()) return std::nullopt;
  const FileOptions& known = tool->second;
  for (std::size_t k = 0; k < args.size(); ++k) {
    if (args[k] == "--") break;
    const auto given = valueOption(args[k], known.values);
    if (!given) continue;
    const bool fromNext = given->inNextWord;
    if (std::find(known.writers.begin(), known.writers.end(), given->option) != known.writers.end()) {
      return fromNext ? (k + 1 < args.size() ? args[k + 1] : std::string()) : std::string(given->attached);
    }
    if (fromNext) ++k;
  }
  return std::nullopt;
}

bool runsProgramByOption(std::string_view name, const Flags& f) {
  const auto& tools = programOptions();
  const auto tool = tools.find(name);
  if (tool == tools.end()) return false;
  return std::any_of(tool->second.shortFlags.begin(), tool->second.shortFlags.end(),
                     [&](std::string_view letter) { return f.hasShort(letter); }) ||
         std::any_of(tool->second.longFlags.begin(), tool->second.longFlags.end(),
                     [&](std::string_view option) { return f.hasLongAbbreviating(option); });
}

// Variables that make the command they prefix load or run other code: the dynamic loader's,
// the search path, shell start-up files, pagers and editors, git's own configuration, and
// option files or variables that can hand a tool one of the options above.
bool setsCodeVariable(std::string_view word) {
  static const WordSet names = {
      "PATH",      "BASH_ENV",   "ENV",        "PROMPT_COMMAND", "SHELLOPTS",       "BASHOPTS",
      "PAGER",     "MANPAGER",   "GIT_PAGER",  "LESSOPEN",       "LESSCLOSE",       "EDITOR",
      "VISUAL",    "GIT_EDITOR", "GIT_SSH",    "GIT_SSH_COMMAND", "GIT_EXTERNAL_DIFF", "GIT_ASKPASS",
      "SSH_ASKPASS", "GIT_EXEC_PATH", "GIT_DIR", "GIT_CONFIG",   "GIT_CONFIG_PARAMETERS", "GIT_CONFIG_GLOBAL",
      "GIT_CONFIG_SYSTEM", "GIT_CONFIG_COUNT", "RIPGREP_CONFIG_PATH", "MANOPT",
  };
  const auto equals = word.find('=');
  if (equals == std::string_view::npos) return false;
  const std::string_view name = word.substr(0, equals);
  return names.contains(name) || name.starts_with("LD_") || name.starts_with("DYLD_") ||
         name.starts_with("GIT_CONFIG_KEY_") || name.starts_with("GIT_CONFIG_VALUE_");
}

bool isAssignment(std::string_view word) {
  const auto equals = word.find('=');
  if (equals == std::string_view::npos || equals == 0 || word.starts_with('-')) return false;
  const std::string_view name = word.substr(0, equals);
  if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return std::all_of(name.begin(), name.end(), [](char c) {
      return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
  }
  for (const std::string& character : Text::characters(name)) {
    if (character == "_") continue;
    const std::u32string scalars = Text::scalars(character);
    if (scalars.empty() || !(Text::isAlphabetic(scalars.front()) || Text::isDecimalDigit(scalars.front()))) return false;
  }
  return true;
}

bool isWholeNumber(std::string_view text) { return Text::integer<std::int64_t>(text).has_value(); }

std::span<const std::string> dropWhile(std::span<const std::string> words, auto&& test) {
  std::size_t k = 0;
  while (k < words.size() && test(words[k])) ++k;
  return words.subspan(k);
}

bool isOption(const std::string& word) { return word.starts_with('-'); }

// Options of the wrappers and of env that take a value, so that the value is not taken for the
// command they run (as in "xargs -I ls rm ls", which runs rm).
const std::map<std::string_view, ValueOptions, std::less<>>& wrapperOptions() {
  static const std::map<std::string_view, ValueOptions, std::less<>> tools = {
      {"xargs", {"adEILnPs", {"arg-file", "delimiter", "max-args", "max-procs", "max-chars", "process-slot-var"}}},
      {"time", {"fo", {"format", "output"}}},
      {"exec", {"a", {}}},
      {"nice", {"n", {"adjustment"}}},
      {"caffeinate", {"tw", {}}},
      {"env", {"uCS", {"unset", "chdir", "split-string"}}},
  };
  return tools;
}

// The words after a wrapper's options and their values; `each` sees every value-taking option
// with its value.
std::span<const std::string> afterOptions(std::string_view name, std::span<const std::string> words,
                                          auto&& each) {
  const auto tool = wrapperOptions().find(name);
  std::size_t k = 0;
  while (k < words.size() && isOption(words[k])) {
    const auto given = tool != wrapperOptions().end() ? valueOption(words[k], tool->second) : std::nullopt;
    const bool fromNext = given && given->inNextWord && k + 1 < words.size();
    if (given) each(given->option, fromNext ? std::string_view(words[k + 1]) : given->attached);
    k += fromNext ? 2 : 1;
  }
  return words.subspan(k);
}

// One step of sudo, doas, a wrapper or env, which run the rest of their words as a command of
// their own: what they run, the variables env sets on the way, and the command line of env -S.
struct HandedOn {
  enum class By { privilege, wrapper, environment } by = By::wrapper;
  std::span<const std::string> command;
  std::span<const std::string> assignments;
  std::optional<std::string_view> script;
};
std::optional<HandedOn> handedOn(std::span<const std::string> words) {
  if (words.empty()) return std::nullopt;
  const std::string_view name = lastPathComponent(words.front());
  const std::span<const std::string> rest = words.subspan(1);
  HandedOn step;
  if (name == "sudo" || name == "doas") {
    step.by = HandedOn::By::privilege;
    step.command = dropWhile(rest, isOption);
  } else if (wrappers().contains(name)) {
    step.by = HandedOn::By::wrapper;
    step.command = afterOptions(name, rest, [](std::string_view, std::string_view) {});
    if (name == "nice" && !step.command.empty() && isWholeNumber(step.command.front())) {
      step.command = step.command.subspan(1);
    }
  } else if (name == "env") {
    step.by = HandedOn::By::environment;
    const auto options = afterOptions(name, rest, [&](std::string_view option, std::string_view value) {
      if (!step.script && (option == "S" || option == "split-string")) step.script = value;
    });
    step.command = dropWhile(options, [](const std::string& w) { return isOption(w) || w.find('=') != std::string::npos; });
    step.assignments = options.first(options.size() - step.command.size());
  } else {
    return std::nullopt;
  }
  return step;
}

// The name of the command a part's words finally run, past leading assignments, sudo, the
// wrappers and env: "sh" for "FOO=1 nice -n 5 env sh", "curl" for "/usr/bin/curl".
std::string_view commandName(std::span<const std::string> words) {
  words = dropWhile(words, [](const std::string& w) { return isAssignment(w); });
  while (const auto step = handedOn(words)) {
    if (step->script) break;
    words = step->command;
  }
  return words.empty() ? std::string_view() : lastPathComponent(words.front());
}

bool runsScripts(std::string_view name) { return shells().contains(name) || interpreters().contains(name); }

// Commands that run code their words hand them: shells and interpreters, with the script as a
// file (or "<(…)"), and eval, source and "." with shell code.
bool runsCodeFromWords(std::string_view name) {
  return runsScripts(name) || name == "eval" || name == "source" || name == ".";
}

// What a command's words are judged in: its part, the pipe partner, the depth of scripts and
// substitutions, and how many commands of find's actions enclose it.
struct Context {
  const Part& part;
  const Part* pipedInto;
  int depth;
  int nesting;
};

// Commands inside find's actions nest at most this deep before the rules stop looking.
constexpr int maxNesting = 8;

CommandRisk judgeCommand(std::span<const std::string> words, const Context& context);

// find's actions that delete, run commands or write files; nothing when it has none.
std::optional<CommandRisk> findActions(std::span<const std::string> rest, const std::string& firstOperand,
                                       const Context& context) {
  if (std::any_of(rest.begin(), rest.end(), [](const std::string& w) { return w == "-delete"; })) {
    return CommandRisk(Level::high, Code::recursiveDelete, firstOperand);
  }
  static const WordSet runs = {"-exec", "-execdir", "-ok", "-okdir"};
  static const WordSet printsToFile = {"-fprint", "-fprint0", "-fprintf", "-fls"};
  Strongest strongest;
  for (std::size_t k = 0; k < rest.size(); ++k) {
    if (runs.contains(rest[k])) {
      // Every command find runs is judged on its own; it ends at ";" or "+".
      std::size_t end = k + 1;
      while (end < rest.size() && rest[end] != ";" && rest[end] != "+") ++end;
      Part command;
      command.words.assign(rest.begin() + static_cast<std::ptrdiff_t>(k + 1), rest.begin() + static_cast<std::ptrdiff_t>(end));
      strongest.add(notReadOnly(judgeCommand(command.words, Context{command, nullptr, context.depth, context.nesting + 1})));
      k = end;
    } else if (printsToFile.contains(rest[k])) {
      strongest.add(writes(k + 1 < rest.size() ? rest[k + 1] : std::string()));
      ++k;
    }
  }
  if (strongest.empty()) return std::nullopt;
  return std::move(strongest).result();
}

CommandRisk readOnlyTool(std::string_view name, std::span<const std::string> rest, const Flags& f,
                         const std::vector<std::string>& ops, const Context& context) {
  const std::string first = ops.empty() ? std::string() : ops.front();
  const std::string last = ops.empty() ? std::string() : ops.back();
  if (name != "ls" && name != "cd" && name != "find") {
    const auto secret = std::find_if(ops.begin(), ops.end(), [](const std::string& op) { return isSecretPath(op); });
    if (secret != ops.end()) return CommandRisk(Level::high, Code::readsSecrets, *secret);
  }
  if (name == "find") {
    if (auto verdict = findActions(rest, first, context)) return *std::move(verdict);
  }
  if (name == "sed" && (f.hasShort("i") || f.hasLong("in-place"))) return CommandRisk(Level::medium, Code::writesFile, last);
  if (const auto file = writtenFile(name, rest)) return writes(*file);
  if ((name == "sed" && sedCanRunOrWrite(rest)) || (name == "awk" && awkCanRunOrWrite(rest)) ||
      runsProgramByOption(name, f)) {
    return unknown();
  }
  if (name == "open") return unknown();
  return readOnly();
}

}  // namespace

const std::set<std::string, std::less<>>& commandTools() {
  static const std::set<std::string, std::less<>> tools = {"Bash", "terminal"};
  return tools;
}

CommandRisk classify(std::string_view command) {
  const std::string text = Text::trimmed(command);
  if (text.empty()) return unknown();
  return classify(parse(text), 0);
}

CommandRisk classify(const std::vector<Part>& parts, int depth) {
  Strongest strongest;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const Part* partner = parts[i].pipedToNext && i + 1 < parts.size() ? &parts[i + 1] : nullptr;
    strongest.add(judge(parts[i], partner, depth));
  }
  return std::move(strongest).result();
}

CommandRisk judge(const Part& part, const Part* pipedInto, int depth) {
  const std::span<const std::string> words = dropWhile(part.words, [](const std::string& w) { return isAssignment(w); });
  Strongest strongest;
  for (const std::string& target : part.redirects) {
    if (target == "/dev/null" || target.starts_with("/dev/std")) continue;
    strongest.add(writes(target));
  }
  if (depth < maxDepth) {
    // Downloaded code handed to something that runs it, as "sh <(curl …)" or "eval "$(curl …)"".
    const bool runsCode = !part.substitutions.empty() && runsCodeFromWords(commandName(words));
    for (const std::string& substitution : part.substitutions) {
      const std::vector<Part> inner = parse(substitution);
      if (runsCode && std::any_of(inner.begin(), inner.end(),
                                  [](const Part& p) { return fetchers().contains(commandName(p.words)); })) {
        strongest.add(CommandRisk(Level::high, Code::pipeToShell));
      }
      strongest.add(notReadOnly(classify(inner, depth + 1)));
    }
  }
  strongest.add(judgeWords(words, part, pipedInto, depth));
  const bool codeVariable = std::any_of(part.words.begin(), part.words.end() - static_cast<std::ptrdiff_t>(words.size()),
                                        [](const std::string& w) { return setsCodeVariable(w); });
  return codeVariable ? notReadOnly(std::move(strongest).result()) : std::move(strongest).result();
}

CommandRisk judgeWords(std::span<const std::string> words, const Part& part, const Part* pipedInto, int depth) {
  return judgeCommand(words, Context{part, pipedInto, depth, 0});
}

namespace {

CommandRisk judgeTool(std::span<const std::string> words, const Context& context);

// sudo, the wrappers and env hand the rest of their words on as a command of its own; a loop
// rather than a recursion, so that no chain of them can exhaust the stack.
CommandRisk judgeCommand(std::span<const std::string> words, const Context& context) {
  if (context.nesting > maxNesting) return unknown();
  bool privileged = false;  // under sudo or doas: a verdict below high becomes (high, privileged)
  bool codeVariable = false;  // env set a variable that runs code: never read-only
  const auto finish = [&](CommandRisk verdict) {
    if (privileged && verdict.level() != Level::high) return CommandRisk(Level::high, Code::privileged);
    return codeVariable ? notReadOnly(std::move(verdict)) : verdict;
  };
  while (!words.empty()) {
    if (lastPathComponent(words.front()) == "su") return CommandRisk(Level::high, Code::privileged);
    const auto step = handedOn(words);
    if (!step) break;
    if (step->by == HandedOn::By::privilege) {
      if (step->command.empty()) return CommandRisk(Level::high, Code::privileged);
      privileged = true;
    }
    // "-S" hands env a command line of its own, which it splits and runs.
    if (step->script) {
      return finish(notReadOnly(context.depth < maxDepth ? classify(parse(*step->script), context.depth + 1) : unknown()));
    }
    codeVariable = codeVariable || std::any_of(step->assignments.begin(), step->assignments.end(),
                                               [](const std::string& w) { return setsCodeVariable(w); });
    if (step->by == HandedOn::By::environment && step->command.empty()) {
      return finish(CommandRisk(Level::medium, Code::readsEnvironment));
    }
    words = step->command;
  }
  return finish(judgeTool(words, context));
}

CommandRisk judgeTool(std::span<const std::string> words, const Context& context) {
  if (words.empty()) return context.part.redirects.empty() ? unknown() : readOnly();
  const std::string_view name = lastPathComponent(words.front());
  const std::span<const std::string> rest = words.subspan(1);
  const Flags f = flags(rest);
  const std::vector<std::string> ops = operands(rest);
  const std::string first = ops.empty() ? std::string() : ops.front();
  const std::string last = ops.empty() ? std::string() : ops.back();

  if (name == "printenv" || ((name == "export" || name == "set") && rest.empty())) {
    return CommandRisk(Level::medium, Code::readsEnvironment);
  }
  if (shells().contains(name) || interpreters().contains(name)) {
    const auto script = std::find_if(rest.begin(), rest.end(), [](const std::string& w) { return w == "-c" || w == "-e"; });
    if (script != rest.end() && script + 1 != rest.end() && context.depth < maxDepth) {
      CommandRisk verdict = classify(parse(*(script + 1)), context.depth + 1);
      if (verdict.level() != Level::low) return verdict;
    }
    return unknown();
  }
  // eval joins its words and runs them as a command line.
  if (name == "eval") {
    if (!rest.empty() && context.depth < maxDepth) {
      std::string script = rest.front();
      for (const std::string& word : rest.subspan(1)) script.append(" ").append(word);
      CommandRisk verdict = classify(parse(script), context.depth + 1);
      if (verdict.level() != Level::low) return verdict;
    }
    return unknown();
  }
  if (fetchers().contains(name)) {
    // The download piped into a shell or an interpreter, also one run through sudo, env or a wrapper.
    if (context.pipedInto && !context.pipedInto->words.empty() &&
        (lastPathComponent(context.pipedInto->words.front()) == "sudo" || runsScripts(commandName(context.pipedInto->words)))) {
      return CommandRisk(Level::high, Code::pipeToShell);
    }
    return fetch(name, rest, f, ops);
  }
  if (name == "rm" || name == "rmdir" || name == "unlink" || name == "srm" || name == "trash") {
    if (name == "rm" && (f.hasShort("r") || f.hasShort("R") || f.hasLong("recursive"))) {
      return CommandRisk(Level::high, Code::recursiveDelete, first);
    }
    return CommandRisk(Level::medium, Code::deletes, first);
  }
  if (name == "chmod" || name == "chown" || name == "chgrp" || name == "chflags") {
    const std::string target = ops.size() >= 2 ? ops[1] : first;
    if (f.hasShort("R") || f.hasLong("recursive")) return CommandRisk(Level::high, Code::permissionsRecursive, target);
    if (isSensitiveTarget(target)) return CommandRisk(Level::high, Code::writesSensitive, target);
    return CommandRisk(Level::medium, Code::changesPermissions, target);
  }
  if (name == "git") return git(rest);
  if (name == "docker" || name == "docker-compose" || name == "podman") return docker(name, rest, f);
  if (name == "kill" || name == "pkill" || name == "killall") {
    return CommandRisk(Level::medium, Code::killProcesses, std::string(name));
  }
  if (name == "diskutil") {
    const std::string verb = Text::lowercased(first);
    static const WordSet erasing = {"zerodisk", "randomdisk", "secureerase", "reformat"};
    if (verb.starts_with("erase") || verb.starts_with("partition") || erasing.contains(verb) ||
        (verb == "apfs" && ops.size() >= 2 && Text::lowercased(ops[1]).starts_with("delete"))) {
      return CommandRisk(Level::high, Code::diskErase, "diskutil");
    }
    return verb == "list" || verb == "info" ? readOnly() : unknown();
  }
  if (diskTools().contains(name) || name.starts_with("mkfs")) {
    return CommandRisk(Level::high, Code::diskErase, std::string(name));
  }
  if (name == "scp" || name == "rsync" || name == "sftp") {
    if (ops.empty()) return CommandRisk(Level::medium, Code::writesFile);
    if (last.find(':') != std::string::npos && !last.starts_with('/') && !last.starts_with('.')) {
      return CommandRisk(Level::high, Code::uploads, host(last));
    }
    return CommandRisk(Level::medium, Code::writesFile, last);
  }
  if (name == "tee") {
    const auto sensitive = std::find_if(ops.begin(), ops.end(), [](const std::string& op) { return isSensitiveTarget(op); });
    if (sensitive != ops.end()) return CommandRisk(Level::high, Code::writesSensitive, *sensitive);
    return CommandRisk(Level::medium, Code::writesFile, first);
  }
  if (name == "cp" || name == "mv" || name == "ln" || name == "install" || name == "ditto") return writes(last);
  if (name == "security") {
    if (first.starts_with("find-") || first.starts_with("dump") || first == "export") {
      return CommandRisk(Level::high, Code::readsSecrets, "Keychain");
    }
    return unknown();
  }
  if (settingsTools().contains(name)) {
    static const WordSet looks = {"list", "print", "read", "-l", "status"};
    if (looks.contains(first) || (name == "crontab" && f.hasShort("l"))) return readOnly();
    return CommandRisk(Level::high, Code::writesSensitive, std::string(name));
  }
  if (const auto manager = packageManagers().find(name); manager != packageManagers().end()) {
    if (manager->second.contains(first) ||
        (name == "npm" && (f.hasShort("g") || f.hasLong("global")) && first != "ls" && first != "list")) {
      return CommandRisk(Level::medium, Code::packageInstall, std::string(name));
    }
    return unknown();
  }
  if (readOnlyTools().contains(name)) return readOnlyTool(name, rest, f, ops, context);
  return unknown();
}

}  // namespace

}  // namespace velmo::RiskClassifier
