/*
 * Grades git, network fetch and docker commands from their words alone, and tests whether a path
 * holds secrets or is sensitive to write. git() steps over the global options, hands the
 * subcommand and its words to gitSubcommand, and raises a low verdict when the options could make
 * git run other programs. Inside each function the first matching rule returns, so the order of
 * the tests is part of the result. The only state is constant word sets, built on first use.
 */
#include "VelmoCore/Risk/CommandRules.h"

#include "VelmoShared/Text/Text.h"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_set>

namespace velmo::RiskClassifier {
namespace {

using Level = CommandRisk::Level;
using Code = CommandRisk::Code;
using WordSet = std::unordered_set<std::string_view>;

bool startsWithAny(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return text.starts_with(p); });
}

bool endsWithAny(std::string_view text, std::initializer_list<std::string_view> suffixes) {
  return std::any_of(suffixes.begin(), suffixes.end(), [&](std::string_view s) { return text.ends_with(s); });
}

bool containsAny(std::string_view text, std::initializer_list<std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(), [&](std::string_view p) { return text.find(p) != std::string_view::npos; });
}

// Folds A to Z only, so the locale plays no part. The four-iterator std::equal also compares
// lengths: "get" equals "GET", while "GE" does not.
bool equalsIgnoringASCIICase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

const WordSet& gitReadOnly() {
  static const WordSet words = {"status",   "diff",     "log",      "show",      "blame",       "branch",  "rev-parse",
                                "describe", "shortlog", "ls-files", "ls-tree",   "cat-file",    "remote",  "tag",
                                "reflog",   "grep",     "config",   "whatchanged", "show-ref", "fetch"};
  return words;
}

// `rest` holds the words after the subcommand and may be empty, so rest.front() is read only after
// an empty test.
CommandRisk gitSubcommand(std::string_view sub, std::span<const std::string> rest) {
  const Flags f = flags(rest);
  const auto anyWord = [&](auto&& test) { return std::any_of(rest.begin(), rest.end(), test); };
  const CommandRisk changes(Level::medium, Code::gitChanges);
  const CommandRisk readOnly(Level::low, Code::readOnly);
  if (sub == "push") {
    // A leading plus on a refspec forces that one ref without any flag: `git push origin +main` is
    // high, `git push origin main` medium.
    if (f.hasShort("f") || f.hasLong("force") || f.hasLong("force-with-lease") || f.hasLong("mirror") ||
        f.hasLong("delete") || anyWord([](const std::string& w) { return w.starts_with('+'); })) {
      return CommandRisk(Level::high, Code::gitForcePush);
    }
    return CommandRisk(Level::medium, Code::gitPush);
  }
  if (sub == "reset") {
    return f.hasLong("hard") || f.hasLong("merge") ? CommandRisk(Level::high, Code::gitResetHard) : changes;
  }
  if (sub == "clean") {
    // A dry run wins over force, so this test must stay first: `git clean -n -f` deletes nothing
    // and is low.
    if (f.hasShort("n") || f.hasLong("dry-run")) return readOnly;
    if (f.hasShort("f") || f.hasLong("force")) return CommandRisk(Level::high, Code::gitClean);
    return changes;
  }
  if (sub == "switch") return changes;
  if (sub == "checkout" || sub == "restore") {
    // These forms overwrite uncommitted work in files, as in `git checkout -- a.txt`; `git
    // checkout main` has none of them and stays medium.
    if (anyWord([](const std::string& w) { return w == "." || w == "--"; }) || f.hasShort("f") || f.hasLong("force")) {
      return CommandRisk(Level::high, Code::gitResetHard);
    }
    return changes;
  }
  if (sub == "branch") {
    // Forced deletion is tested before the listing flags: `git branch -D -r origin/x` would
    // otherwise be low because of -r.
    if (f.hasShort("D") || (f.hasShort("d") && f.hasShort("f"))) return changes;
    if (rest.empty() || f.hasShort("a") || f.hasShort("r") || f.hasShort("v") || f.hasLong("list") ||
        f.hasLong("show-current")) {
      return readOnly;
    }
    return changes;
  }
  if (sub == "stash") {
    // A bare `git stash` puts the working changes away, so it counts as a change, unlike `git
    // stash list`.
    if (rest.empty()) return changes;
    return rest.front() == "list" || rest.front() == "show" ? readOnly : changes;
  }
  if (sub == "tag" || sub == "remote" || sub == "config") {
    // Only recognised reading forms are low. `git remote` alone lists, `git remote add` changes,
    // and `git config user.name` counts as a change although it merely reads.
    if (rest.empty() || f.hasShort("l") || f.hasShort("v") || f.hasLong("list") || f.hasLong("get") ||
        rest.front() == "show" || rest.front() == "get-url") {
      return readOnly;
    }
    return changes;
  }
  if (sub == "diff" || sub == "log" || sub == "show" || sub == "whatchanged") {
    // The diff options' --output writes the diff to that file.
    for (std::size_t k = 0; k < rest.size(); ++k) {
      if (rest[k] == "--output") return writes(k + 1 < rest.size() ? rest[k + 1] : std::string());
      // 9 is the length of "--output=": `git diff --output=/etc/hosts` yields "/etc/hosts", which
      // writes() grades high.
      if (rest[k].starts_with("--output=")) return writes(rest[k].substr(9));
    }
  }
  if (gitReadOnly().contains(sub)) {
    // Options that hand a program of the caller's choosing to git to run.
    if ((sub == "fetch" && f.hasLongAbbreviating("upload-pack")) ||
        (sub == "grep" && (f.hasShort("O") || f.hasLongAbbreviating("open-files-in-pager")))) {
      return CommandRisk(Level::medium, Code::unknownCommand);
    }
    return readOnly;
  }
  // A subcommand without a rule, such as commit or an alias, is taken to change something.
  return changes;
}

}  // namespace

// The target is kept in the verdict at either level.
CommandRisk writes(const std::string& target) {
  if (isSensitiveTarget(target)) return CommandRisk(Level::high, Code::writesSensitive, target);
  return CommandRisk(Level::medium, Code::writesFile, target);
}

// Raises low to medium and nothing else; a medium or high verdict keeps its own code.
CommandRisk notReadOnly(CommandRisk verdict) {
  if (verdict.level() == Level::low) return CommandRisk(Level::medium, Code::unknownCommand);
  return verdict;
}

CommandRisk git(std::span<const std::string> words) {
  // Configuration given on the command line, or read from a repository named by --git-dir, can
  // name programs for git to run (an fsmonitor, an ssh command, a pager, an alias); and
  // --exec-path makes git run its subcommands from that folder. A read-only subcommand is then
  // no longer harmless.
  static const WordSet withValue = {"-C", "-c", "--git-dir", "--work-tree", "--namespace",
                                    "--config-env", "--super-prefix", "--attr-source"};
  // Example: in `git -C repo -c core.pager=x log`, -C and -c each skip two words, -c sets this
  // flag, and log is the subcommand. Its low verdict then becomes medium with unknownCommand.
  bool configured = false;
  std::optional<std::size_t> sub;
  for (std::size_t i = 0; i < words.size();) {
    const std::string& word = words[i];
    if (!word.starts_with('-')) {
      sub = i;
      break;
    }
    if (word == "-c" || word == "--config-env" || word.starts_with("--config-env=") || word == "--git-dir" ||
        word.starts_with("--git-dir=") || word.starts_with("--exec-path=")) {
      configured = true;
    }
    // The value of an option never counts as the subcommand.
    i += withValue.contains(word) ? 2 : 1;
  }
  // With options only, as in `git --version`, there is no subcommand and the verdict starts low.
  CommandRisk verdict = sub ? gitSubcommand(words[*sub], words.subspan(*sub + 1)) : CommandRisk(Level::low, Code::readOnly);
  return configured ? notReadOnly(std::move(verdict)) : verdict;
}

CommandRisk fetch(std::string_view, std::span<const std::string> args, const Flags& argFlags,
                  std::span<const std::string> rest) {
  const auto withURL = std::find_if(rest.begin(), rest.end(), [](const std::string& w) { return w.find("://") != std::string::npos; });
  // A word containing "://" is preferred, so a file name standing before the URL is not taken for
  // the target; failing that, the first remaining word, or empty text.
  const std::string target = withURL != rest.end() ? *withURL : rest.empty() ? std::string() : rest.front();
  const std::string machine = host(target);

  static const WordSet dataFlags = {"-d", "--data", "--data-binary", "--data-raw", "--data-urlencode", "-F", "--form", "--json"};
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view word = args[i];
    const std::string_view next = i + 1 < args.size() ? std::string_view(args[i + 1]) : std::string_view();
    // The @ may stand anywhere in the value because form fields put it after a name: `-F
    // file=@notes.txt` sends a file. So `-d a@b` is graded high as well. This loop covers all
    // words before the milder tests below.
    if ((dataFlags.contains(word) && next.find('@') != std::string_view::npos) ||
        startsWithAny(word, {"-d@", "--data=@", "--data-binary=@", "--upload-file=", "--post-file="}) ||
        word == "-T" || word == "--upload-file" || word == "--post-file") {
      return CommandRisk(Level::high, Code::uploads, machine);
    }
  }
  for (std::string_view name : {"data", "data-binary", "data-raw", "form", "json", "post-data"}) {
    if (argFlags.hasLong(name)) return CommandRisk(Level::medium, Code::networkSend, machine);
  }
  if (argFlags.hasShort("d") || argFlags.hasShort("F")) return CommandRisk(Level::medium, Code::networkSend, machine);
  // The bound leaves a trailing -X without a method unread. An explicit GET, in any case, falls
  // through to download.
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if ((args[i] == "-X" || args[i] == "--request") && !equalsIgnoringASCIICase(args[i + 1], "GET")) {
      return CommandRisk(Level::medium, Code::networkSend, machine);
    }
  }
  return CommandRisk(Level::medium, Code::download, machine);
}

CommandRisk docker(std::string_view name, std::span<const std::string> args, const Flags& argFlags) {
  const std::vector<std::string> ops = operands(args);
  const std::string_view first = ops.size() > 0 ? std::string_view(ops[0]) : std::string_view();
  const std::string_view second = ops.size() > 1 ? std::string_view(ops[1]) : std::string_view();
  const CommandRisk destroy(Level::high, Code::dockerDestroy);

  static const WordSet prunable = {"system", "volume", "image", "container", "builder", "network"};
  // Prune, volume removal and image removal are high without a flag; plain `docker rm x` is not
  // and ends as medium.
  if ((prunable.contains(first) && second == "prune") || (first == "volume" && second == "rm") || first == "rmi" ||
      (first == "rm" && (argFlags.hasShort("f") || argFlags.hasShort("v") || argFlags.hasLong("force") ||
                         argFlags.hasLong("volumes")))) {
    return destroy;
  }
  // Both spellings meet here: `docker-compose down -v` has down as its first operand, `docker
  // compose down -v` as its second. For other commands this stays empty and equals no text.
  std::optional<std::string_view> compose;
  if (name == "docker-compose") {
    compose = first;
  } else if (first == "compose") {
    compose = second;
  }
  if (compose == "down" && (argFlags.hasShort("v") || argFlags.hasLong("volumes") || argFlags.hasLong("rmi"))) {
    return destroy;
  }
  static const WordSet readOnly = {"ps", "images", "logs", "inspect", "version", "info", "stats", "top"};
  if (readOnly.contains(first) || compose == "ps" || compose == "logs") return CommandRisk(Level::low, Code::readOnly);
  return CommandRisk(Level::medium, Code::unknownCommand);
}

bool isSecretPath(std::string_view path) {
  const std::string name = Text::lowercased(lastPathComponent(path));
  if (name == ".env" || name.starts_with(".env.") || name.ends_with(".env")) {
    // Returns either way, so a template such as .env.example is settled here and never reaches the
    // later tests.
    return !endsWithAny(name, {".example", ".sample"});
  }
  // The early return matters for public keys: ~/.ssh/id_rsa.pub would otherwise match ".ssh/" in
  // the last test and count as secret.
  if (startsWithAny(name, {"id_rsa", "id_ed25519", "id_ecdsa"})) return !name.ends_with(".pub");
  if (endsWithAny(name, {".pem", ".p12", ".key", ".keychain", ".keychain-db"}) || name == ".netrc" || name == ".pgpass") {
    return true;
  }
  return containsAny(Text::lowercased(path), {".aws/credentials", ".ssh/", "/.gnupg/", ".config/gh/hosts", ".docker/config.json"});
}

bool isSensitiveTarget(std::string_view path) {
  // Lowercased because macOS volumes usually ignore case; every pattern below must therefore be
  // lower case.
  const std::string p = Text::lowercased(path);
  if (startsWithAny(p, {"/etc/", "/private/etc/", "/library/", "/system/", "/usr/", "/bin/", "/sbin/"})) return true;
  if (p.find(".ssh/") != std::string::npos || p.ends_with("/.ssh")) return true;
  // Matches anywhere in the path, since the prefixes above miss a home folder:
  // ~/Library/LaunchAgents/x.plist is caught here.
  if (containsAny(p, {"library/launchagents", "library/launchdaemons"})) return true;
  static const WordSet names = {".zshrc",      ".zprofile",       ".zshenv",  ".bashrc", ".bash_profile", ".profile",
                                ".gitconfig",  ".npmrc",          "authorized_keys", "sudoers", "hosts", "crontab"};
  // The name alone decides, in whatever folder: ./backup/hosts counts as sensitive too.
  return names.contains(lastPathComponent(p));
}

}  // namespace velmo::RiskClassifier
