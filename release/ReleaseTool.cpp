/*
 * Parses a release command line into one typed command and runs it, writing its report to one
 * stream and its errors to another. Parsing touches no files: it yields either a complete command
 * or a Failure with a message and exit code. Running then calls the library for versions, site
 * files, the update channel or the code seal, whose exceptions are caught in one place and become
 * a runtime error. The arguments must come without the program name, because the first one is
 * taken as the command.
 */
#include "release/ReleaseTool.h"

#include "Platform/System/UserAccount.h"
#include "VelmoRelease/CodeSeal.h"
#include "VelmoRelease/ProjectVersions.h"
#include "VelmoRelease/SignedUpdateManifest.h"
#include "VelmoRelease/UpdateChannel.h"
#include "VelmoShared/Text/ASCII.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <map>
#include <set>

namespace velmo::ReleaseTool {
namespace fs = std::filesystem;

const std::string_view usage =
    "usage: velmo-release bump [--ios] [--mac] [--dry-run] REPO\n"
    "       velmo-release site --zip ZIP --version VERSION --build BUILD --minimum-os VERSION --notes TEXT\n"
    "                          --base-url URL --key KEYFILE --folder FOLDER\n"
    "       velmo-release publish --zip ZIP --version VERSION --build BUILD [--keep 3] [--folder FOLDER]\n"
    "       velmo-release seal APP --key KEYFILE --team TEAM\n";

namespace {

Failure usageFailure(std::string message) {
  // Drops the usage text's final newline, because run adds one after the message.
  return Failure{std::move(message) + "\n" + std::string(usage.substr(0, usage.size() - 1)), usageError};
}

// A subcommand's options: flags without a value, the rest with one; at most one of each, and
// the positional arguments in order.
struct Options {
  std::set<std::string> flags;
  // Keyed by the option as typed, dashes included: "--zip", not "zip".
  std::map<std::string, std::string> values;
  std::vector<std::string> positional;

  bool has(const std::string& flag) const { return flags.contains(flag); }
  std::optional<std::string> value(const std::string& name) const {
    const auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  }
};

// Reads left to right, and options and positionals may be mixed. Only a leading "--" marks an
// option, so "-x" is a positional, and "--zip=a" is an unknown option because the whole argument
// is compared. The names are the caller's, so each subcommand refuses the options of the others.
std::variant<Options, Failure> readOptions(std::span<const std::string> arguments,
                                           const std::set<std::string_view>& flags,
                                           const std::set<std::string_view>& valued) {
  Options out;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (!argument.starts_with("--")) {
      out.positional.push_back(argument);
    } else if (flags.contains(argument)) {
      // insert reports false when the flag is already in the set, which is how a repeat is
      // noticed.
      if (!out.flags.insert(argument).second) return usageFailure(argument + " given twice");
    } else if (valued.contains(argument)) {
      // Checked before the index moves, so the read of the next argument stays inside the span.
      if (i + 1 == arguments.size()) return usageFailure(argument + " needs a value");
      // Advancing the index consumes the value, so the loop does not read it as an argument of its
      // own. It is taken whatever it looks like: "--notes --draft" sets the notes to "--draft".
      if (!out.values.emplace(argument, arguments[++i]).second) return usageFailure(argument + " given twice");
    } else {
      return usageFailure("unknown option " + argument);
    }
  }
  return out;
}

// The value of each of these options, or the failure naming the first one missing.
std::optional<Failure> requireValues(const Options& options, std::initializer_list<std::string_view> names) {
  for (const std::string_view name : names) {
    // Only presence counts, so an option given with an empty value passes.
    if (!options.values.contains(std::string(name))) return usageFailure("missing " + std::string(name));
  }
  return std::nullopt;
}

std::variant<std::int64_t, Failure> buildNumber(const std::string& text) {
  // Unsigned, so that no sign is taken.
  const auto build = Text::integer<std::uint64_t>(text);
  // An unsigned 64-bit number can exceed what the signed result holds: 9223372036854775807 is
  // accepted, while 9223372036854775808 parses but is refused here, since the cast would make it
  // negative.
  if (!build || *build > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return usageFailure("--build must be a whole number, not " + text);
  }
  return static_cast<std::int64_t>(*build);
}

std::variant<Command, Failure> parseBump(std::span<const std::string> arguments) {
  auto read = readOptions(arguments, {"--ios", "--mac", "--dry-run"}, {});
  // The failure must be returned before the next line, where std::get would throw if no Options
  // were held.
  if (auto* failure = std::get_if<Failure>(&read)) return *failure;
  const Options& options = std::get<Options>(read);
  if (options.positional.size() != 1) return usageFailure("bump takes one repository folder");
  // --dry-run alone is not enough, because it selects no project to bump.
  if (!options.has("--ios") && !options.has("--mac")) return usageFailure("bump needs --ios, --mac or both");
  return BumpCommand{options.positional.front(), options.has("--ios"), options.has("--mac"), options.has("--dry-run")};
}

std::variant<Command, Failure> parseSite(std::span<const std::string> arguments) {
  // One list serves as both the accepted and the required options, so a name added here becomes
  // mandatory as well.
  static const std::initializer_list<std::string_view> names = {
      "--zip", "--version", "--build", "--minimum-os", "--notes", "--base-url", "--key", "--folder"};
  auto read = readOptions(arguments, {}, names);
  if (auto* failure = std::get_if<Failure>(&read)) return *failure;
  const Options& options = std::get<Options>(read);
  if (!options.positional.empty()) return usageFailure("unexpected " + options.positional.front());
  if (auto missing = requireValues(options, names)) return *missing;
  // The dereferences from here on rely on requireValues having found every name.
  const auto build = buildNumber(*options.value("--build"));
  if (auto* failure = std::get_if<Failure>(&build)) return *failure;
  return SiteCommand{*options.value("--zip"),    *options.value("--version"),  std::get<std::int64_t>(build),
                     *options.value("--minimum-os"), *options.value("--notes"), *options.value("--base-url"),
                     *options.value("--key"),    *options.value("--folder")};
}

std::variant<Command, Failure> parsePublish(std::span<const std::string> arguments) {
  // --keep and --folder are accepted here but left out of the required list below, which makes
  // them optional.
  auto read = readOptions(arguments, {}, {"--zip", "--version", "--build", "--keep", "--folder"});
  if (auto* failure = std::get_if<Failure>(&read)) return *failure;
  const Options& options = std::get<Options>(read);
  if (!options.positional.empty()) return usageFailure("unexpected " + options.positional.front());
  if (auto missing = requireValues(options, {"--zip", "--version", "--build"})) return *missing;
  const auto build = buildNumber(*options.value("--build"));
  if (auto* failure = std::get_if<Failure>(&build)) return *failure;
  // Starts with the channel's own count of kept builds and no folder. An absent folder is resolved
  // later in runPublish, which has the environment that parsing lacks.
  PublishCommand out{*options.value("--zip"), *options.value("--version"), std::get<std::int64_t>(build),
                     UpdateChannel::keptBuilds, std::nullopt};
  if (const auto keep = options.value("--keep")) {
    const auto number = Text::integer<int>(*keep);
    if (!number) return usageFailure("--keep must be a whole number, not " + *keep);
    out.keep = *number;
  }
  if (const auto folder = options.value("--folder")) out.folder = *folder;
  return out;
}

std::variant<Command, Failure> parseSeal(std::span<const std::string> arguments) {
  auto read = readOptions(arguments, {}, {"--key", "--team"});
  if (auto* failure = std::get_if<Failure>(&read)) return *failure;
  const Options& options = std::get<Options>(read);
  if (options.positional.size() != 1) return usageFailure("seal takes one app folder");
  if (auto missing = requireValues(options, {"--key", "--team"})) return *missing;
  return SealCommand{options.positional.front(), *options.value("--key"), *options.value("--team")};
}

int runSeal(const SealCommand& command, std::ostream& out) {
  // The key is loaded before the app is sealed, so an exception from loading ends the command with
  // no seal made.
  const auto key = SignedUpdateManifest::loadKey(command.key);
  const CodeSeal seal = CodeSeal::seal(command.app, CodeSeal::appIdentifier, command.team, key);
  out << "sealed " << seal.files.size() << " files and " << seal.links.size() << " links in " << command.app.string()
      << "\n";
  return 0;
}

int runBump(const BumpCommand& command, std::ostream& out) {
  // The dry-run choice is passed down to the library; here it only changes the wording of the
  // report.
  const ProjectVersions::Bump bump = ProjectVersions::bump(command.repo, command.ios, command.mac, command.dryRun);
  out << "build " << bump.build << "\n";
  if (bump.marketingVersion) out << "version " << *bump.marketingVersion << "\n";
  // A selected file without a build line is not touched: saying "wrote" would send the release
  // maker looking for a change that is not there.
  const auto alone = ProjectVersions::withoutBuildLine(command.repo, bump.files);
  // Each file gets one line in either mode: "would write X" in a dry run, "wrote X" otherwise.
  for (const std::string& file : bump.files) {
    if (std::find(alone.begin(), alone.end(), file) != alone.end()) {
      out << (command.dryRun ? "would leave " : "left ") << file << " alone (no build line)\n";
    } else {
      out << (command.dryRun ? "would write " : "wrote ") << file << "\n";
    }
  }
  return 0;
}

int runSite(const SiteCommand& command, std::ostream& out) {
  // Loaded first, so an exception over the key ends the command before any site file is written.
  const auto key = SignedUpdateManifest::loadKey(command.key);
  const SignedUpdateManifest manifest =
      SignedUpdateManifest::writeSiteFiles(command.zip, command.version, command.build, command.minimumOS,
                                           command.notes, command.baseURL, key, command.folder);
  out << "wrote " << (command.folder / UpdateManifest::fileName).string() << " for " << manifest.url << "\n";
  return 0;
}

int runPublish(const PublishCommand& command, const EnvironmentMap& environment, std::ostream& out) {
  const auto home = environment.find("HOME");
  // A missing HOME is passed as nullopt, which keeps it distinct from one set to an empty string.
  // value_or evaluates its argument in either case, so the default folder is worked out even when
  // --folder was given.
  const UpdateChannel channel{command.folder.value_or(UpdateChannel::defaultFolder(
      UserAccount::homeFolder(home == environment.end() ? std::nullopt : std::optional<std::string_view>(home->second)),
      environment))};
  const UpdateChannel::Publication publication = channel.publish(command.zip, command.version, command.build, command.keep);
  out << "published " << publication.manifest.file << " into " << channel.folder.string() << "\n";
  // One line for each entry the publication reports as removed, and no line when there are none.
  for (const std::string& removed : publication.removed) out << "removed " << removed << "\n";
  return 0;
}

}  // namespace

// The command must be the first argument: "bump --ios REPO" parses, while "--ios bump REPO" fails
// as unknown command --ios. The check for an empty span comes first because front and subspan(1)
// need at least one element.
std::variant<Command, Failure> parse(std::span<const std::string> arguments) {
  if (arguments.empty()) return usageFailure("a command is missing");
  const std::string& command = arguments.front();
  const auto rest = arguments.subspan(1);
  if (command == "bump") return parseBump(rest);
  if (command == "site") return parseSite(rest);
  if (command == "publish") return parsePublish(rest);
  if (command == "seal") return parseSeal(rest);
  return usageFailure("unknown command " + command);
}

int run(std::span<const std::string> arguments, const EnvironmentMap& environment, std::ostream& out,
        std::ostream& err) {
  // Parse failures are reported outside the try and return the code the Failure carries, not
  // runtimeError.
  const auto parsed = parse(arguments);
  if (const auto* failure = std::get_if<Failure>(&parsed)) {
    err << "velmo-release: " << failure->message << "\n" << std::flush;
    return failure->code;
  }
  // Stays a failure unless one of the branches below runs, so a command type added to the variant
  // without a branch here does not pass as success.
  int status = runtimeError;
  try {
    const Command& command = std::get<Command>(parsed);
    // The variant holds one alternative at a time, so at most one of these four lines runs a
    // command.
    if (const auto* bump = std::get_if<BumpCommand>(&command)) status = runBump(*bump, out);
    if (const auto* site = std::get_if<SiteCommand>(&command)) status = runSite(*site, out);
    if (const auto* publish = std::get_if<PublishCommand>(&command)) status = runPublish(*publish, environment, out);
    if (const auto* seal = std::get_if<SealCommand>(&command)) status = runSeal(*seal, out);
  } catch (const std::exception& error) {
    err << "velmo-release: " << error.what() << "\n" << std::flush;
    // Returns at once, so a report partly written to out does not affect the result.
    return runtimeError;
  }
  // Pushes buffered text out now, so that a failed write shows in the stream's state before it is
  // tested below.
  out.flush();
  // A report that could not be written (a full disk, a closed pipe) is no success.
  return out ? status : runtimeError;
}

}  // namespace velmo::ReleaseTool
