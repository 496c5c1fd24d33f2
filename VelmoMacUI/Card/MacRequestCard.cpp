/*
 * Boils a request down to the short texts on its card and decides which shortcuts that card
 * answers. The headline prefers a plain action, then the risk sentence, then the request's own
 * title; the plain action looks at the diff before the risk and asks for a command's short name
 * only for a few risk codes. For the keys, a caller first finds the target's id among the pending
 * requests, then asks for the keys of each card. The only lasting state is the lookup sets, filled
 * on first use and constant afterwards.
 */
#include "VelmoMacUI/Card/MacRequestCard.h"

#include "VelmoMacUI/Card/MacAnswerEmphasis.h"
#include "VelmoMacUI/MenuBar/MacL10nCard.h"
#include "VelmoMacUI/MenuBar/MacL10nRisk.h"
#include "VelmoShared/Requests/VelmoRequest.h"
#include "VelmoShared/Text/ProjectFolder.h"
#include "VelmoShared/Text/Text.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace velmo {
namespace {

using Set = std::unordered_set<std::string_view>;

constexpr std::size_t maxCommandLength = 300;

const Set& runCodes() {
  static const Set codes{CommandRisk::Code::unknownCommand, CommandRisk::Code::packageInstall,
                         CommandRisk::Code::readOnly, CommandRisk::Code::gitChanges};
  return codes;
}

const Set& subcommandTools() {
  // The set stores views, not copies, so its entries must outlive it, as string literals do.
  static const Set tools{"npm",     "pnpm",   "yarn",  "bun",      "deno",      "pip",     "pip3",  "uv",   "poetry",
                         "brew",    "cargo",  "swift", "go",       "git",       "docker",  "kubectl", "make", "gradle",
                         "mvn",     "bundle", "gem",   "rails",    "rake",      "mix",     "composer", "flutter",
                         "dotnet",  "gh",     "terraform", "pod",  "fastlane",  "xcrun",   "npx",   "just", "turbo",
                         "nx"};
  return tools;
}

// Characters that make a line unfit for a short name: chaining, redirection, expansion,
// quoting, globbing, comments, home folders and breaks.
const std::unordered_set<char>& metacharacters() {
  static const std::unordered_set<char> set{';', '&', '|', '<', '>', '$', '`', '(', ')', '"', '\'', '\\',
                                            '*', '?', '{', '}', '[', ']', '!', '#', '~', '\n', '\r', '\t'};
  return set;
}

bool isDeleteCode(std::string_view code) {
  return code == CommandRisk::Code::recursiveDelete || code == CommandRisk::Code::deletes;
}

// "^[A-Za-z0-9._+-]+$", not led by "-".
bool isToolName(std::string_view name) {
  if (name.empty() || name.front() == '-') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '+' || c == '-';
  });
}

// "^[a-z][a-z0-9:_-]*$"
bool isSubcommand(std::string_view word) {
  if (word.empty() || word.front() < 'a' || word.front() > 'z') return false;
  return std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ':' || c == '_' || c == '-';
  });
}

// Spaces, tabs and the other space separators at either end; line breaks stay.
std::string trimmedSpaces(std::string_view text) {
  std::u32string scalars = Text::scalars(text);
  // Line breaks are kept so that commandName still meets them and refuses a command of several
  // lines.
  const auto isSpace = [](char32_t c) { return Text::isWhiteSpace(c) && !Text::isLineBreak(c); };
  const auto first = std::find_if_not(scalars.begin(), scalars.end(), isSpace);
  if (first == scalars.end()) return {};
  // The search from the back stops at the first kept character at the latest, and base() turns its
  // result into a one-past-the-end position: for " ls " the range is 1 to 3.
  const auto last = std::find_if_not(scalars.rbegin(), std::make_reverse_iterator(first), isSpace).base();
  return Text::fromScalars(std::u32string(first, last));
}

std::string trimmedSpacesAndTabs(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

// The pieces are views into the text, which must outlive them. Only the space separates.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t end = std::min(text.find(' ', at), text.size());
    // Two spaces in a row give an end equal to the start, so no empty word is added.
    if (end > at) out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

}  // namespace

namespace MacL10n {

std::string plainAction(const MacPlainAction& action) {
  return std::visit(
      [](const auto& a) -> std::string {
        using A = std::decay_t<decltype(a)>;
        // The final else takes the one alternative left, Run. A new alternative needs its own
        // branch before it.
        if constexpr (std::is_same_v<A, PlainAction::Delete>) {
          static constexpr Formatted<Str> text{"card.delete"};
          return text(a.path);
        } else if constexpr (std::is_same_v<A, PlainAction::Edit>) {
          static constexpr Formatted<Str, Int, Int> text{"card.edit"};
          return text(a.path, a.added, a.removed);
        } else if constexpr (std::is_same_v<A, PlainAction::EditFile>) {
          static constexpr Formatted<Str> text{"card.editFile"};
          return text(a.path);
        } else if constexpr (std::is_same_v<A, PlainAction::Create>) {
          static constexpr Formatted<Str> one{"card.createOneLine"};
          static constexpr Formatted<Str, Int> many{"card.create"};
          // One line has its own text because the other always uses the plural; zero lines take
          // the plural too.
          return a.lines == 1 ? one(a.path) : many(a.path, a.lines);
        } else {
          static constexpr Formatted<Str> text{"card.run"};
          return text(a.name);
        }
      },
      action);
}

}  // namespace MacL10n

namespace MacRequestCard {

bool isRunCode(std::string_view code) { return runCodes().contains(code); }
bool isSubcommandTool(std::string_view name) { return subcommandTools().contains(name); }

std::optional<MacPlainAction> plainAction(const VelmoRequest& request) {
  if (request.kind != VelmoRequest::Kind::permission) return std::nullopt;
  // The card shows the hidden characters instead of a friendly sentence.
  if (request.disguised) return std::nullopt;
  // The diff comes before the risk, so a file change is named as one even at high risk. A diff
  // without a file name, or with neither lines nor a left-out count, falls through to the risk.
  if (const auto& diff = request.diff; diff && !diff->file.empty() && (!diff->lines.empty() || diff->moreLines > 0)) {
    const auto added = static_cast<std::int64_t>(diff->added());
    // In a new file the left-out lines are additions as well, so 200 added lines on hand and 50
    // left out make 250.
    if (diff->isNewFile) return PlainAction::Create{diff->file, added + diff->moreLines};
    if (diff->moreLines == 0) return PlainAction::Edit{diff->file, added, static_cast<std::int64_t>(diff->removed())};
    return PlainAction::EditFile{diff->file};
  }
  if (const auto& risk = request.risk) {
    // Before the level: a high-risk delete is still summed up by what it removes.
    if (isDeleteCode(risk->code()) && risk->argument() && !risk->argument()->empty()) return PlainAction::Delete{*risk->argument()};
    // Any other high-risk request gets no friendly sentence, which makes the headline fall back to
    // the risk sentence.
    if (risk->level() == CommandRisk::Level::high) return std::nullopt;
    if (isRunCode(risk->code())) {
      // Without a short name the function ends with nothing, and the headline again uses the risk
      // sentence.
      if (auto name = commandName(request.detail)) return PlainAction::Run{std::move(*name)};
    }
  }
  return std::nullopt;
}

std::string headline(const VelmoRequest& request) {
  // A question goes straight to its title, even when it carries a risk.
  if (request.kind == VelmoRequest::Kind::permission) {
    if (const auto action = plainAction(request)) return MacL10n::plainAction(*action);
    if (request.risk) return MacL10n::riskSentence(*request.risk);
  }
  return request.title;
}

std::optional<Folder> folder(const VelmoRequest& request) {
  if (!request.cwd) return std::nullopt;
  std::string path = Text::trimmed(*request.cwd);
  if (path.empty()) return std::nullopt;
  std::string name = ProjectFolder::name(path);
  if (name.empty() || name == "/" || name == "~") return std::nullopt;
  return Folder{std::move(name), std::move(path)};
}

std::optional<TimeLeft> timeLeft(std::optional<std::chrono::system_clock::time_point> expiresAt,
                                 std::chrono::system_clock::time_point now) {
  if (!expiresAt) return std::nullopt;
  // Kept as a fraction so that rounding up works: 0.4 seconds left reads as 1, never as 0.
  const double seconds = std::chrono::duration<double>(*expiresAt - now).count();
  if (seconds <= 0) return std::nullopt;
  if (seconds < 60) return TimeLeft{MacL10n::secondsLeft(static_cast<MacL10n::Int>(std::ceil(seconds))), true};
  // 60 seconds read as 1 minute and 61 as 2, neither urgent; 59.5 seconds still belong to the
  // branch above and read as 60 seconds.
  return TimeLeft{MacL10n::minutesLeft(static_cast<MacL10n::Int>(std::ceil(seconds / 60))), false};
}

// Splits the detail line by line: "option: note" lines become notes, the others are joined again
// as context in their old order.
QuestionParts questionParts(const VelmoRequest& request) {
  QuestionParts parts;
  std::string context;
  bool firstContextLine = true;
  const auto toContext = [&](std::string_view line) {
    // A flag rather than a test for empty context, so that a blank first line still gets its line
    // break.
    if (!firstContextLine) context += '\n';
    context += line;
    firstContextLine = false;
  };
  const std::string_view detail = request.detail;
  std::size_t at = 0;
  // The bound includes the size, so an empty detail passes once as a blank line, which the final
  // trimming removes.
  while (at <= detail.size()) {
    const std::size_t end = std::min(detail.find('\n', at), detail.size());
    const std::string_view line = detail.substr(at, end - at);
    at = end + 1;
    const auto option = std::find_if(request.options.begin(), request.options.end(), [&](const std::string& o) {
      // The colon and the space are both required: with an option "Yes", the line "Yes: keep it"
      // gives the note "keep it", while "Yes, keep it" is context.
      return line.size() >= o.size() + 2 && line.starts_with(o) && line.substr(o.size(), 2) == ": ";
    });
    if (option == request.options.end()) {
      toContext(line);
      continue;
    }
    // A repeated option line is context; the first note stays.
    if (parts.notes.contains(*option)) {
      toContext(line);
      continue;
    }
    std::string note = trimmedSpacesAndTabs(line.substr(option->size() + 2));
    // An option line with a blank note lands in neither part, and a later line for the same option
    // can still supply one.
    if (!note.empty()) parts.notes.emplace(*option, std::move(note));
  }
  std::string trimmed = Text::trimmed(context);
  if (!trimmed.empty()) parts.context = std::move(trimmed);
  return parts;
}

bool optionSendsAtOnce(const VelmoRequest& request) {
  return request.kind == VelmoRequest::Kind::question && !request.options.empty();
}

int commandCount(std::string_view command) {
  const std::string line = Text::trimmed(command);
  // Starts at one and adds one per separator outside quotes, so "make && ./a | tee log" gives 3
  // and an empty line gives 1.
  int count = 1;
  char quote = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    const char next = i + 1 < line.size() ? line[i + 1] : 0;
    const char previous = i > 0 ? line[i - 1] : 0;
    if (quote == '\'') {
      // The shell takes everything literally up to the closing apostrophe, a backslash too.
      if (c == '\'') quote = 0;
      continue;
    }
    if (c == '\\') {
      // Skips the escaped character, so "\;" separates nothing and an escaped double quote neither
      // opens nor closes a string.
      ++i;
      continue;
    }
    if (quote == '"') {
      if (c == '"') quote = 0;
      continue;
    }
    switch (c) {
      case '\'':
      case '"':
        quote = c;
        break;
      case ';':
      case '\n':
        ++count;
        break;
      case '&':
        // The neighbours tell a background job from other uses: "2>&1" and "&>log" are
        // redirections, and in "|&" the pipe has already counted. "sleep 5 & ls" counts 2.
        if (next == '&') {
          ++count;
          // Steps over the second sign, which would otherwise count as a background job.
          ++i;
        } else if (previous != '>' && previous != '<' && previous != '|' && next != '>') {
          // A job sent to the background: what follows is a command of its own.
          ++count;
        }
        break;
      case '|':
        ++count;
        if (next == '|') ++i;
        break;
      default:
        break;
    }
  }
  return count;
}

std::optional<std::string> commandName(std::string_view command) {
  const std::string trimmed = trimmedSpaces(command);
  if (trimmed.empty() || Text::count(trimmed) > maxCommandLength) return std::nullopt;
  const auto& meta = metacharacters();
  if (std::any_of(trimmed.begin(), trimmed.end(), [&](char c) { return meta.contains(c); })) return std::nullopt;
  // The name check below covers the first word only, so this rejects non-ASCII bytes in the
  // arguments too. The cast matters where char is signed, since such bytes would be negative
  // there.
  if (std::any_of(trimmed.begin(), trimmed.end(), [](char c) { return static_cast<unsigned char>(c) > 127; })) {
    return std::nullopt;
  }
  const auto pieces = words(trimmed);
  // A leading assignment, as in "CI=1 make", would put the variable where the tool's name belongs.
  if (pieces.empty() || pieces.front().find('=') != std::string_view::npos) return std::nullopt;
  std::string_view name = pieces.front();
  // "/usr/bin/git push origin" becomes "git push". A path ending in a slash leaves an empty name,
  // which isToolName refuses.
  if (const auto slash = name.rfind('/'); slash != std::string_view::npos) name = name.substr(slash + 1);
  if (!isToolName(name)) return std::nullopt;
  // An option in second place is not a sub-command, so "git -C dir push" reads as "git" alone.
  if (isSubcommandTool(name) && pieces.size() > 1 && isSubcommand(pieces[1])) {
    return std::string(name) + " " + std::string(pieces[1]);
  }
  return std::string(name);
}

}  // namespace MacRequestCard

std::optional<std::string> MacCardKeys::target(const std::vector<VelmoRequest>& pending) {
  for (const VelmoRequest& request : pending) {
    if (request.kind == VelmoRequest::Kind::permission) return request.id;
  }
  return std::nullopt;
}

MacCardKeys MacCardKeys::of(const VelmoRequest& request, bool isKeyboardTarget) {
  // A question gets no keys even if the caller marks it as the target.
  if (!isKeyboardTarget || request.kind != VelmoRequest::Kind::permission) return {};
  // Deny stays available on a guarded card; only the allow shortcut is withheld.
  return {.allow = !MacAnswerEmphasis::of(request).guardsAllow, .deny = true};
}

}  // namespace velmo
