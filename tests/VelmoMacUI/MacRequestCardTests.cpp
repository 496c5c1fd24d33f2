// How a pending request reads on its card: the one-line summary, the folder, the time left, a
// question's context and notes, the count of chained commands, and which card owns the keys.

#include "VelmoMacUI/Card/MacRequestCard.h"
#include "VelmoMacUI/MenuBar/MacL10nRisk.h"
#include "VelmoShared/Requests/VelmoRequest.h"
#include "tests/Support/SampleRequest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmo {
namespace {

using testing::sampleRequest;

using namespace std::chrono_literals;
using Kind = VelmoRequest::Kind;
using Level = CommandRisk::Level;
using Code = CommandRisk::Code;
namespace Action = PlainAction;

// Only the detail and the risk differ between the requests made here; the rest comes from
// sampleRequest. With no risk given the field stays empty, which the headline and key tests treat
// as a case of its own. Tests that need a question change kind on the returned copy.
VelmoRequest permission(std::string detail, std::optional<CommandRisk> risk = std::nullopt) {
  // The id is the same for each request, so a test that tells requests apart by id has to set its
  // own first.
  VelmoRequest r = sampleRequest({.id = "r1", .detail = std::move(detail)});
  r.risk = std::move(risk);
  return r;
}

// A name is the last path part of the first word, plus the second word when the tool takes
// sub-commands. An empty optional means the line is refused as a whole, and plainAction then has
// no Run to offer.
TEST(MacRequestCard, ShortCommandNames) {
  struct Case {
    std::string command;
    std::optional<std::string> name;
  };
  // "/opt/homebrew/bin/cargo build --release" loses its folders and its option and gives "cargo
  // build". "npm run test:unit" stops after two words, while in "just test:unit-fast" the second
  // word itself may hold a colon and a hyphen. The last two rows pin the length limit: 3 + 298 =
  // 301 characters are refused, 3 + 297 = 300 still give "ls".
  const Case cases[] = {
      {"git push origin main", "git push"},
      {"/opt/homebrew/bin/cargo build --release", "cargo build"},
      {"ls -la", "ls"},
      {"./script.sh", "script.sh"},
      {"npm run test:unit", "npm run"},
      {"just test:unit-fast", "just test:unit-fast"},
      // The second word names a sub-command only in lower case and not as an option.
      {"git Push", "git"},
      {"git --version", "git"},
      // Only tools known to take sub-commands show one.
      {"ls src", "ls"},
      {"  \u00a0git   status  ", "git status"},
      {"FOO=1 make", std::nullopt},
      {"git push && rm -rf x", std::nullopt},
      {"echo $HOME", std::nullopt},
      {"cat ~/notes", std::nullopt},
      {"-rf", std::nullopt},
      {"caf\u00e9 --open", std::nullopt},
      {"", std::nullopt},
      {" \t ", std::nullopt},
      // Line breaks are not trimmed away: the line is refused for holding one.
      {"ls\n", std::nullopt},
      {"\rls", std::nullopt},
      {"ls@host", std::nullopt},
      {"/usr/bin/", std::nullopt},
      {"ls " + std::string(298, 'a'), std::nullopt},
      {"ls " + std::string(297, 'a'), "ls"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MacRequestCard::commandName(c.command), c.name) << c.command;
  }
  // Every one of the 24 metacharacters refuses a line.
  for (const char c : std::string_view(";&|<>$`()\"'\\*?{}[]!#~\n\r\t")) {
    // The character sits between "a" and "b", so trimming the ends cannot remove it, and it comes
    // after the name, so the whole line has to be scanned and not just the first words. The
    // message prints its number because a line break or tab would not be readable in the output.
    EXPECT_EQ(MacRequestCard::commandName(std::string("ls a") + c + "b"), std::nullopt) << int(c);
  }
}

TEST(MacRequestCard, TheToolSetsHoldTheirMembers) {
  // Each tool must come back with its second word. A tool missing from the set would still give a
  // name, but a shorter one: "npm sub" would read "npm".
  for (const char* tool : {"npm",      "pnpm",    "yarn",  "bun",   "deno",   "pip",    "pip3",  "uv",   "poetry",
                           "brew",     "cargo",   "swift", "go",    "git",    "docker", "kubectl", "make", "gradle",
                           "mvn",      "bundle",  "gem",   "rails", "rake",   "mix",    "composer", "flutter",
                           "dotnet",   "gh",      "terraform", "pod", "fastlane", "xcrun", "npx", "just", "turbo", "nx"}) {
    EXPECT_EQ(MacRequestCard::commandName(std::string(tool) + " sub"), std::string(tool) + " sub");
  }
  // The sets are also asked directly, since a wrong extra member such as "ls" would turn a file
  // argument into a sub-command.
  EXPECT_FALSE(MacRequestCard::isSubcommandTool("ls"));
  // These codes let a command be shown as a plain Run. A push is left out, so its card keeps the
  // risk sentence even though "git push" is a name commandName accepts.
  for (auto code : {Code::unknownCommand, Code::packageInstall, Code::readOnly, Code::gitChanges}) {
    EXPECT_TRUE(MacRequestCard::isRunCode(code)) << code;
  }
  EXPECT_FALSE(MacRequestCard::isRunCode(Code::gitPush));
}

TEST(MacRequestCard, PlainActionsAndHeadlines) {
  // Builds a hunk header, the added lines, the removed lines and one unchanged line. The header
  // and the unchanged line must not be counted: diff(false, 3, 1, 0) holds six lines but reads +3
  // −1. The last number stands for lines that were left out of the list.
  const auto diff = [](bool isNew, int added, int removed, int more, std::string file = "main.c") {
    std::vector<std::string> lines{"@@"};
    for (int i = 0; i < added; ++i) lines.push_back("+new");
    for (int i = 0; i < removed; ++i) lines.push_back("-old");
    lines.push_back(" same");
    return RequestDiff(std::move(file), isNew, std::move(lines), more);
  };
  // The action and the headline are checked on the same request, because the headline is worded
  // from the action when there is one and needs a fallback when there is none.
  struct Case {
    const char* name;
    VelmoRequest request;
    std::optional<MacPlainAction> action;
    std::string headline;
  };
  std::vector<Case> cases;
  // Run needs both a code from the run set and a line commandName accepts. The next rows take away
  // one of the two at a time.
  cases.push_back({"git push at medium", permission("git push origin main", CommandRisk(Level::medium, Code::gitChanges)),
                   Action::Run{"git push"}, "Run git push"});
  cases.push_back({"read-only ls", permission("ls -la", CommandRisk(Level::low, Code::readOnly)), Action::Run{"ls"}, "Run ls"});
  // The same command as above with another code: the code alone takes the Run away, and the
  // headline becomes the risk sentence.
  cases.push_back({"a code not to be run", permission("git push origin main", CommandRisk(Level::medium, Code::gitPush)),
                   std::nullopt, "Pushes commits to a remote repository"});
  // Here the code would allow a Run, but the "&&" makes commandName refuse the line. Naming only
  // "git push" would hide the rm that follows it.
  cases.push_back({"a chain", permission("git push && rm -rf x", CommandRisk(Level::medium, Code::gitChanges)),
                   std::nullopt, MacL10n::riskSentence(CommandRisk(Level::medium, Code::gitChanges))});
  cases.push_back({"an assignment", permission("FOO=1 make", CommandRisk(Level::low, Code::unknownCommand)), std::nullopt,
                   MacL10n::riskSentence(CommandRisk(Level::low, Code::unknownCommand))});
  // The name to delete is taken from the risk, not parsed out of the command. A high level does
  // not block a Delete, unlike a Run.
  cases.push_back({"high-risk delete", permission("rm -rf build", CommandRisk(Level::high, Code::recursiveDelete, "build")),
                   Action::Delete{"build"}, "Delete build"});
  cases.push_back({"plain delete", permission("rm a.txt", CommandRisk(Level::medium, Code::deletes, "a.txt")),
                   Action::Delete{"a.txt"}, "Delete a.txt"});
  // "rm x" does name a file, yet without a target in the risk there is no Delete, and the risk
  // sentence stands in.
  cases.push_back({"a delete without its target", permission("rm x", CommandRisk(Level::medium, Code::deletes)),
                   std::nullopt, MacL10n::riskSentence(CommandRisk(Level::medium, Code::deletes))});
  // "ls" with this code would be a Run at a low level; the high level is what stops it.
  cases.push_back({"other high risk", permission("ls", CommandRisk(Level::high, Code::unknownCommand)), std::nullopt,
                   MacL10n::riskSentence(CommandRisk(Level::high, Code::unknownCommand))});
  // Without a risk even a plain "ls" gets no Run, and there is no risk sentence to fall back to
  // either.
  cases.push_back({"no risk, no diff", permission("ls"), std::nullopt, "Bash"});

  // One request is changed step by step from here. Each push_back stores a copy, so a later change
  // does not reach the rows already added.
  VelmoRequest edit = permission("", CommandRisk(Level::low, Code::readOnly));
  edit.diff = diff(false, 3, 1, 0);
  cases.push_back({"edit over risk", edit, Action::Edit{"main.c", 3, 1}, "Edit main.c (+3 −1)"});
  // With two lines left out, the +3 −1 in the list would be too low, so the edit is shown without
  // counts.
  edit.diff = diff(false, 3, 1, 2);
  cases.push_back({"cut edit", edit, Action::EditFile{"main.c"}, "Edit main.c"});
  // A new file can still be counted when it is cut: the 10 added lines shown plus the 5 left out
  // give 15.
  edit.diff = diff(true, 10, 0, 5);
  cases.push_back({"new file", edit, Action::Create{"main.c", 15}, "Create main.c (15 lines)"});
  // A single line takes the singular word.
  edit.diff = RequestDiff("one.c", true, {"+x"}, 0);
  cases.push_back({"one line", edit, Action::Create{"one.c", 1}, "Create one.c (1 line)"});
  // An empty list still describes a new file as long as lines were left out: 0 + 4 gives 4.
  // Compare the empty diff below, where nothing was left out.
  edit.diff = RequestDiff("a.c", true, {}, 4);
  cases.push_back({"lines all left out", edit, Action::Create{"a.c", 4}, "Create a.c (4 lines)"});
  // The command is filled in now, so that a diff which is passed over shows up as a Run instead of
  // as no action.
  edit.detail = "ls";
  // A diff without a file name has nothing to put in the headline, so the command decides.
  edit.diff = RequestDiff("", false, {"+x"}, 0);
  cases.push_back({"no file", edit, Action::Run{"ls"}, "Run ls"});
  // No lines shown and none left out means no change to describe, and the command decides again.
  edit.diff = RequestDiff("a.c", false, {}, 0);
  cases.push_back({"empty diff", edit, Action::Run{"ls"}, "Run ls"});

  // Both the diff and the low-risk "ls" would give an action on their own. Hidden characters
  // overrule both, because a short summary would vouch for text that does not read as it looks.
  VelmoRequest disguised = permission("ls", CommandRisk(Level::low, Code::readOnly));
  disguised.diff = diff(false, 1, 1, 0);
  disguised.disguised = DisguisedText{1, false, "ls<U+200B>"};
  cases.push_back({"hidden characters", disguised, std::nullopt, MacL10n::riskSentence(*disguised.risk)});
  // The command and the risk would make a Run for a permission. A question has no action, and its
  // title is the headline.
  VelmoRequest question = permission("ls", CommandRisk(Level::low, Code::readOnly));
  question.kind = Kind::question;
  question.title = "Pick one";
  cases.push_back({"question", question, std::nullopt, "Pick one"});

  for (const Case& c : cases) {
    EXPECT_EQ(MacRequestCard::plainAction(c.request), c.action) << c.name;
    EXPECT_EQ(MacRequestCard::headline(c.request), c.headline) << c.name;
  }
}

TEST(MacRequestCard, Folders) {
  struct Case {
    std::optional<std::string> cwd;
    std::optional<MacRequestCard::Folder> folder;
  };
  // Blank ends are trimmed before the path is used. A trailing slash stays in the path but does
  // not make the name empty: "/Users/me/app/" is still called "app". The root and a bare "~" have
  // no name worth showing and give no folder.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {" \n", std::nullopt},
      {"/", std::nullopt},
      {"~", std::nullopt},
      {"  /Users/me/app  ", MacRequestCard::Folder{"app", "/Users/me/app"}},
      {"/Users/me/app/", MacRequestCard::Folder{"app", "/Users/me/app/"}},
  };
  for (const Case& c : cases) {
    VelmoRequest r = permission("ls");
    r.cwd = c.cwd;
    EXPECT_EQ(MacRequestCard::folder(r), c.folder) << c.cwd.value_or("none");
  }
}

TEST(MacRequestCard, TimeLeftRoundsUp) {
  // A fixed moment stands in for the clock, so the rounding cases sit exactly on their limits.
  const auto now = std::chrono::system_clock::time_point(1'700'000'000s);
  struct Case {
    std::optional<std::chrono::milliseconds> left;
    std::optional<MacRequestCard::TimeLeft> shown;
  };
  // The unit is chosen from the exact time and only then rounded up. 59.2 s is under a minute, so
  // it reads "60 s left" and not "1 min left", and the flag is true; 60 s switches to minutes and
  // clears it. 61 s is just over one minute and becomes 2. Zero or less shows nothing.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {0ms, std::nullopt},
      {-5s, std::nullopt},
      {1ms, MacRequestCard::TimeLeft{"1 s left", true}},
      {59'200ms, MacRequestCard::TimeLeft{"60 s left", true}},
      {60s, MacRequestCard::TimeLeft{"1 min left", false}},
      {61s, MacRequestCard::TimeLeft{"2 min left", false}},
      {600s, MacRequestCard::TimeLeft{"10 min left", false}},
  };
  for (const Case& c : cases) {
    std::optional<std::chrono::system_clock::time_point> expiry;
    // Without a time left the expiry stays empty, which is a different case from one that has
    // already passed.
    if (c.left) expiry = now + *c.left;
    EXPECT_EQ(MacRequestCard::timeLeft(expiry, now), c.shown) << (c.left ? c.left->count() : -1);
  }
}

TEST(MacRequestCard, QuestionParts) {
  using Notes = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    std::string detail;
    std::vector<std::string> options;
    std::optional<std::string> context;
    Notes notes;
  };
  // A line made of an option, a colon and a space becomes that option's note; the other lines stay
  // context in their order. In "A: B: x" option "A" matches first and takes "B: x", where the
  // longer option would have taken "x". A line with an empty note leaves the context too, and a
  // context with nothing in it is empty, not a blank string.
  const Case cases[] = {
      {"notes per option", "Pick one\nA: first\nB: second", {"A", "B"}, "Pick one", {{"A", "first"}, {"B", "second"}}},
      {"a repeated line is context", "Pick one\nA: first\nA: again", {"A", "B"}, "Pick one\nA: again", {{"A", "first"}}},
      {"an empty note is dropped", "Pick one\nA:   \t", {"A"}, "Pick one", {}},
      {"no colon and space, no note", "A:first\nA", {"A"}, "A:first\nA", {}},
      // "A" comes first and decides even though "A: B" would also match the longer option.
      {"the first option decides", "A: B: x", {"A", "A: B"}, std::nullopt, {{"A", "B: x"}}},
      {"context trimmed", "\n  Why?  \n\nB: yes\n", {"B"}, "Why?", {{"B", "yes"}}},
      {"nothing", "", {}, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    VelmoRequest r = permission(c.detail);
    r.kind = Kind::question;
    r.options = c.options;
    const auto parts = MacRequestCard::questionParts(r);
    EXPECT_EQ(parts.context, c.context) << c.name;
    EXPECT_EQ(parts.notes, c.notes) << c.name;
  }
  // One request walks through the conditions: a question without options, then with one, then a
  // permission that still has the option. Only the middle step may send, so both the kind and the
  // options count.
  VelmoRequest r = permission("");
  r.kind = Kind::question;
  EXPECT_FALSE(MacRequestCard::optionSendsAtOnce(r));
  r.options = {"A"};
  EXPECT_TRUE(MacRequestCard::optionSendsAtOnce(r));
  r.kind = Kind::permission;
  EXPECT_FALSE(MacRequestCard::optionSendsAtOnce(r));
}

TEST(MacRequestCard, CommandCountReadsTheShellsQuoting) {
  struct Case {
    std::string line;
    int count;
  };
  // The count is one plus the separators found outside quotes, so an empty line gives 1. "&&",
  // "||" and "|&" are one separator each: "a && b || c" has two and gives 3. A pipe at the end
  // still counts, a line break at the end does not. An "&" that touches "<" or ">" belongs to a
  // redirection.
  const Case cases[] = {
      {"", 1},
      {"   ", 1},
      {"ls -la", 1},
      {"echo 'a;b'", 1},
      {"echo \"a;b\"", 1},
      {"a && b || c", 3},
      {"a | b", 2},
      {"a |", 2},
      {"echo a\\;b", 1},
      {"a;b\nc", 3},
      {"ls\n", 1},
      // A background job is a command of its own.
      {"a & b", 2},
      {"sleep 1 & rm -rf ~", 2},
      // Inside apostrophes a backslash is literal, so the quote ends before the semicolon.
      {"echo 'a\\' ; rm x", 2},
      {"echo \"a\\\" ; b\"", 1},
      // Redirections of a descriptor are no chain.
      {"make 2>&1", 1},
      {"make &> log", 1},
      {"make <&3", 1},
      {"make |& tee log", 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MacRequestCard::commandCount(c.line), c.count) << c.line;
  }
}

TEST(MacCardKeys, TheFirstPermissionOwnsTheKeys) {
  VelmoRequest question = permission("");
  // Own ids are needed here, as the helper gives the same one to each request.
  question.id = "q";
  question.kind = Kind::question;
  VelmoRequest first = permission("ls");
  first.id = "p1";
  VelmoRequest second = permission("ls");
  second.id = "p2";
  // The question comes first in the list and is skipped; of the two permissions the earlier one
  // wins. With only questions, or nothing at all, no card has the keys.
  EXPECT_EQ(MacCardKeys::target({question, first, second}), "p1");
  EXPECT_EQ(MacCardKeys::target({question}), std::nullopt);
  EXPECT_EQ(MacCardKeys::target({}), std::nullopt);

  // The two guards are kept apart: this request has a high risk and no hidden characters, the next
  // has hidden characters and no risk.
  VelmoRequest high = permission("rm -rf x", CommandRisk(Level::high, Code::recursiveDelete, "x"));
  VelmoRequest hidden = permission("ls");
  hidden.disguised = DisguisedText{1, true, "ls"};
  struct Case {
    const char* name;
    VelmoRequest request;
    bool target;
    MacCardKeys keys;
  };
  // A guarded card loses only the allow key, so denying stays one key press away. A question gets
  // no keys even when it is passed in as the target.
  const Case cases[] = {
      {"target", first, true, {.allow = true, .deny = true}},
      {"not the target", first, false, {}},
      {"guarded by risk", high, true, {.allow = false, .deny = true}},
      {"guarded by hidden characters", hidden, true, {.allow = false, .deny = true}},
      {"question", question, true, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MacCardKeys::of(c.request, c.target), c.keys) << c.name;
  }
}

}  // namespace
}  // namespace velmo
