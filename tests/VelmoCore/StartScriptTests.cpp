/*
 * Checks the steps that lead to an agent running in a terminal: finding its program, deciding
 * whether a folder may be used, building the shell script, and keeping the script and prompt files
 * in a private folder. StartScript::arguments gives the agent's words, make puts them into a
 * script, and StartsFolder writes that script next to the prompt it will read. Most tests work on
 * real files in a temporary home, and one runs the finished script in a real shell. Checks that
 * need a folder of another user run only as root, since only root can give a folder away.
 */
#include "VelmoCore/Start/AgentBinaries.h"
#include "VelmoShared/Start/StartFolders.h"
#include "VelmoCore/Start/StartScript.h"
#include "VelmoCore/Start/StartsFolder.h"
#include "VelmoShared/Start/StartSettings.h"

#include "Platform/Process/DetachedProcess.h"
#include "Platform/Process/Executable.h"

#include "tests/Support/TemporaryHome.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <iterator>

namespace velmo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::TemporaryHome;
using testing::contents;
using testing::mode;
using testing::writeFile;
using Argument = StartScript::Argument;

// GoogleTest builds a new fixture for each test, so each has its own temporary home and names such
// as "bin" or "starts" can be used again without clashing.
class StartFiles : public ::testing::Test {
 protected:
  fs::path root() const { return home_.path(); }

  // Makes a small script that stands for an agent's program. By default its owner may run it;
  // passing 0600 gives a file that exists but can't be run. Callers name folders that do not exist
  // yet and count on writeFile to make them.
  fs::path program(const fs::path& file, unsigned permissions = 0700) const {
    writeFile(file, "#!/bin/sh\n");
    fs::permissions(file, static_cast<fs::perms>(permissions));
    return file;
  }

 private:
  TemporaryHome home_;
};

// A runnable claude is on the PATH in each of these claude lookups. A nullopt therefore means that
// the variable, once set, stopped the search, even when it is empty or names a folder or a file
// that can't be run.
TEST_F(StartFiles, AnOverrideVariableAloneDecides) {
  const fs::path user = root() / "user";
  const fs::path bin = program(root() / "bin/claude").parent_path();
  const fs::path own = program(root() / "own/claude");
  const fs::path notExecutable = program(root() / "plain/claude", 0600);
  const EnvironmentMap path{{"PATH", bin.string()}};
  const auto with = [&](std::string value) {
    EnvironmentMap environment = path;
    environment.emplace("VELMO_CLAUDE_BIN", std::move(value));
    return environment;
  };
  EXPECT_EQ(AgentBinaries::locate("claude", path, user), bin / "claude");
  EXPECT_EQ(AgentBinaries::locate("claude", with(own.string()), user), own);
  EXPECT_EQ(AgentBinaries::locate("claude", with(""), user), std::nullopt);
  EXPECT_EQ(AgentBinaries::locate("claude", with(notExecutable.string()), user), std::nullopt);
  EXPECT_EQ(AgentBinaries::locate("claude", with(root().string()), user), std::nullopt);  // a folder
  EXPECT_EQ(AgentBinaries::overrideVariable("hermes"), "VELMO_HERMES_BIN");
  // An agent without a tool name is not found at all, although the variable in the next check
  // points at a runnable file.
  EXPECT_EQ(AgentBinaries::toolName("gemini"), std::nullopt);
  EXPECT_EQ(AgentBinaries::locate("gemini", {{"PATH", bin.string()}, {"VELMO_GEMINI_BIN", own.string()}}, user),
            std::nullopt);
}

// Programs are added from the lowest rank up, so each new one has to win over those already there:
// first the PATH, then .claude/local, then .local/bin.
TEST_F(StartFiles, TheUsersOwnFoldersComeBeforeThePath) {
  const fs::path user = root() / "user";
  const fs::path bin = root() / "bin";
  program(bin / "claude");
  program(bin / "codex");
  // A shell reads an empty PATH entry as the current folder. Here such entries are skipped, so
  // "::/x:" further down gives only /x/codex.
  const EnvironmentMap path{{"PATH", "::" + bin.string() + ":"}};
  EXPECT_EQ(AgentBinaries::locate("codex", path, user), bin / "codex");
  program(user / ".claude/local/claude");
  EXPECT_EQ(AgentBinaries::locate("claude", path, user), user / ".claude/local/claude");
  program(user / ".local/bin/claude");
  EXPECT_EQ(AgentBinaries::locate("claude", path, user), user / ".local/bin/claude");
  // A link is taken as it stands, not as its target.
  fs::create_symlink(bin / "codex", user / ".local/bin/codex");
  EXPECT_EQ(AgentBinaries::locate("codex", path, user), user / ".local/bin/codex");
  EXPECT_THAT(Executable::candidates("::/x:", "codex"), ElementsAre("/x/codex"));
}

TEST_F(StartFiles, OnlyAnExistingFolderResolvesAndOnlyItsOwnFormIsAllowed) {
  const fs::path real = root() / "work" / "app";
  fs::create_directories(real);
  fs::create_symlink(real, root() / "link");
  writeFile(root() / "file", "x");
  // Each accepted spelling, with a trailing slash, dot parts or a link, ends in the same real
  // path. A file, a missing path and a relative path give nothing.
  EXPECT_EQ(StartFolders::resolve(real.string()), real.string());
  EXPECT_EQ(StartFolders::resolve(real.string() + "/"), real.string());
  EXPECT_EQ(StartFolders::resolve((root() / "work/./app/../app").string()), real.string());
  EXPECT_EQ(StartFolders::resolve((root() / "link").string()), real.string());
  EXPECT_EQ(StartFolders::resolve((root() / "file").string()), std::nullopt);
  EXPECT_EQ(StartFolders::resolve((root() / "missing").string()), std::nullopt);
  EXPECT_EQ(StartFolders::resolve("work/app"), std::nullopt);

  // The link and the missing folder are listed on purpose, to show that being in the settings is
  // not enough.
  const std::vector<std::string> folders{real.string(), (root() / "link").string(), (root() / "gone").string()};
  const StartSettings settings(true, folders);
  const auto allowed = [&](const fs::path& path) {
    return StartFolders::allowed(path.string(), settings, StartFolders::resolve);
  };
  EXPECT_EQ(allowed(real), real.string());
  // A path is allowed only when it is listed and already equals its resolved form. The trailing
  // slash and the link both resolve to the real folder but are spelled differently, so they are
  // refused. The parent "work" is refused because it is not listed itself.
  EXPECT_EQ(allowed(real.string() + "/"), std::nullopt);
  EXPECT_EQ(allowed(root() / "link"), std::nullopt);
  EXPECT_EQ(allowed(root() / "gone"), std::nullopt);
  EXPECT_EQ(allowed(root() / "work"), std::nullopt);
}

TEST_F(StartFiles, AFolderThatAnotherUserMayHaveMadeOrMaySwapIsNotAllowed) {
  const auto folder = [](const fs::path& path, unsigned mode) {
    fs::create_directories(path);
    // The mode is set by chmod because create_directories is subject to the umask, which could
    // clear the write bits these cases depend on.
    EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
    return path.string();
  };
  // The sticky bit in 01777 keeps other users from renaming or removing entries they do not own.
  // That is why "mine" is allowed below a folder that everyone can write to.
  const std::string shared = folder(root() / "shared", 01777);
  const std::string mine = folder(root() / "shared/mine", 0755);
  const std::string open = folder(root() / "open/proj", 0755);
  // The parent is opened up only after its child exists; this call just changes its mode. Without
  // the sticky bit anyone could swap proj for another folder, so proj is refused although its own
  // mode is 0755.
  folder(root() / "open", 0777);
  const std::string loose = folder(root() / "loose", 0775);
  const std::string theirs = folder(root() / "shared/theirs", 0755);
  const bool asRoot = ::getuid() == 0;
  if (asRoot) {
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  } else {
    GTEST_LOG_(INFO) << "not root: no folder of another user can be made here";
  }
  const StartSettings settings(true, std::vector<std::string>{mine, open, loose, theirs});
  // Gives one text for both outcomes, so that each refusal is checked together with its reason.
  const auto allowed = [&](const std::string& path) {
    std::string why;
    return StartFolders::allowed(path, settings, StartFolders::resolve, &why) ? "allowed" : why;
  };
  EXPECT_EQ(allowed(mine), "allowed");
  EXPECT_EQ(allowed(open), "the folder " + (root() / "open").string() + " above it is writable by others");
  EXPECT_EQ(allowed(loose), "it is writable by group or others");
  if (asRoot) {
    EXPECT_EQ(allowed(theirs), "it belongs to another user");
  }
  // The shared folder is not listed, so it is refused without a reason being filled in.
  EXPECT_EQ(allowed(shared), "") << "not in the settings: no reason of this kind";
}

// The script as a terminal runs it, by its own first line and by /bin/sh, with a stand-in agent
// that writes down where it ran: the folder is changed after the script was made.
TEST_F(StartFiles, TheScriptRunsTheAgentOnlyInAFolderThatIsStillOursAlone) {
  const bool asRoot = ::getuid() == 0;
  const bool zsh = Executable::isExecutableFile("/bin/zsh");
  if (!zsh) GTEST_LOG_(INFO) << "no /bin/zsh: the script runs by /bin/sh only";
  // One change made to the folder between writing the script and running it, and whether the agent
  // should still run after it.
  struct Case {
    const char* what;
    bool needsRoot;
    std::function<void(const fs::path& folder)> change;
    bool runs;
  };
  const std::vector<Case> cases{
      {"unchanged", false, [](const fs::path&) {}, true},
      {"made group-writable", false, [](const fs::path& f) { fs::permissions(f, fs::perms(0775)); }, false},
      {"made writable by others", false, [](const fs::path& f) { fs::permissions(f, fs::perms(0757)); }, false},
      {"swapped for a folder of another user", true,
       [](const fs::path& f) {
         // The folder is moved away and a new one made under the same name, so the path in the
         // script still leads to a folder, but to one with another owner.
         fs::rename(f, f.string() + ".away");
         fs::create_directory(f);
         ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0);
       },
       false},
  };
  const fs::path agent = program(root() / "agent");
  const fs::path starts = root() / "home" / std::string(StartsFolder::folderName);
  StartsFolder::makePrivateFolder(starts);
  // Each run gets its own number for its folder, files and result, so what an earlier run wrote
  // can't pass for the result of a later one.
  int number = 0;
  for (const Case& c : cases) {
    if (c.needsRoot && !asRoot) {
      GTEST_LOG_(INFO) << c.what << ": not root, so no folder of another user can be made here";
      continue;
    }
    for (const bool byFirstLine : {true, false}) {
      // The script's first line names /bin/zsh, so it can't be started directly where that shell
      // is missing.
      if (byFirstLine && !zsh) continue;
      const std::string id = std::to_string(++number);
      const fs::path folder = root() / ("work-" + id);
      const fs::path ran = root() / ("ran-" + id);
      fs::create_directory(folder);
      fs::permissions(folder, fs::perms(0755));
      // The agent writes its working folder to a file. That shows both that it ran and where, with
      // links resolved by pwd -P.
      writeFile(agent, "#!/bin/sh\npwd -P >" + StartScript::quote(ran.string()) + "\n");
      const fs::path promptFile = starts / (id + ".prompt");
      const fs::path scriptFile = starts / (id + ".command");
      StartsFolder::writeExclusively("go", promptFile, 0600);
      StartsFolder::writeExclusively(StartScript::make(agent, *StartScript::arguments("claude", folder.string(), {}),
                                                       folder.string(), promptFile, scriptFile, {}),
                                     scriptFile, 0700);
      // The change comes after the script is written, so any refusal must come from the check
      // inside the script and not from one made beforehand.
      c.change(folder);
      auto shell = byFirstLine ? DetachedProcess::spawn(scriptFile, {scriptFile.string()})
                               : DetachedProcess::spawn("/bin/sh", {"sh", scriptFile.string()});
      const std::string how = std::string(c.what) + (byFirstLine ? ", by its first line" : ", by /bin/sh");
      // When the check passes, exec replaces the shell and the status is the agent's own 0. When
      // it fails, the script itself ends with 1, before reaching the agent.
      EXPECT_EQ(shell.wait(), c.runs ? 0 : 1) << how;
      EXPECT_EQ(contents(ran), c.runs ? folder.string() + "\n" : "") << how;
      // The script deletes itself before it looks at the folder, so it is gone whether or not the
      // agent ran.
      EXPECT_FALSE(fs::exists(scriptFile)) << how;
    }
  }
}

// Only claude is given the session id, while codex and hermes are told the folder. The "--" before
// the prompt ends the options, so a prompt that begins with a dash is not read as one. For hermes
// the prompt is joined to --query= in a single word, to the same effect.
TEST(StartScript, WordsPerAgent) {
  EXPECT_EQ(StartScript::arguments("claude", "/w", std::string("0e6f")),
            (std::vector<Argument>{Argument::literal("--session-id"), Argument::literal("0e6f"),
                                   Argument::literal("--"), Argument::prompt()}));
  EXPECT_EQ(StartScript::arguments("claude", "/w", std::nullopt),
            (std::vector<Argument>{Argument::literal("--"), Argument::prompt()}));
  EXPECT_EQ(StartScript::arguments("codex", "/w", std::nullopt),
            (std::vector<Argument>{Argument::literal("--cd"), Argument::literal("/w"), Argument::literal("--"),
                                   Argument::prompt()}));
  EXPECT_EQ(StartScript::arguments("hermes", "/w", std::nullopt),
            (std::vector<Argument>{Argument::literal("chat"), Argument::literal("--in"), Argument::literal("/w"),
                                   Argument::promptJoined("--query=")}));
  EXPECT_EQ(StartScript::arguments("gemini", "/w", std::nullopt), std::nullopt);
  // Agent names are compared with their case, so "Claude" is as unknown as "gemini".
  EXPECT_EQ(StartScript::arguments("Claude", "/w", std::nullopt), std::nullopt);
}

TEST(StartScript, EveryPathAndWordIsQuotedAndOnlyUsableValuesAreExported) {
  // A single quote can't be escaped inside single quotes. The text is closed, an escaped quote is
  // added and the text is opened again, which turns it's into 'it'\''s'.
  EXPECT_EQ(StartScript::quote("it's"), R"('it'\''s')");
  EXPECT_EQ(StartScript::quote(""), "''");
  // The length is given because a string built from the pointer alone would end at the NUL and
  // hold just "a".
  const std::string nul("a\0b", 3);
  // PATH is left out, and the two variables come back with VELMO_HOME first. The next check shows
  // that an empty value or one with a NUL is dropped.
  EXPECT_THAT(StartScript::passedEnvironment({{"VELMO_PORT", "4760"}, {"VELMO_HOME", "/h"}, {"PATH", "/bin"}}),
              ElementsAre(StartScript::Pair{"VELMO_HOME", "/h"}, StartScript::Pair{"VELMO_PORT", "4760"}));
  EXPECT_THAT(StartScript::passedEnvironment({{"VELMO_HOME", ""}, {"VELMO_PORT", nul}}), ::testing::IsEmpty());

  const std::string folder = "/w/bob's app";
  const auto codex = *StartScript::arguments("codex", folder, std::nullopt);
  // The value looks like a command substitution. In the script it must stand in single quotes, so
  // that the shell exports it as plain text.
  const StartScript::Pair home{"VELMO_HOME", "/h/$(x)"};
  // The order of the script's lines matters. It enters the folder first and then checks ".", so
  // the folder it checks is the one the agent will run in. Ownership, the find call and its empty
  // output are chained, so a failure of any of them stops the start. The prompt is read into a
  // variable before its file is deleted, and exec comes last because nothing after it would run.
  EXPECT_EQ(StartScript::make("/bin/codex", codex, folder, "/h/starts/id.prompt", "/h/starts/id.command",
                              std::span(&home, 1)),
            "#!/bin/zsh -f\n"
            "# Started from iPhone by Velmo Dassik. This file and the prompt file delete themselves.\n"
            "/bin/rm -f -- '/h/starts/id.command'\n"
            "cd -- '/w/bob'\\''s app' || exit 1\n"
            "[ -O . ] && velmo_open=\"$(/usr/bin/find . -prune '(' -perm -020 -o -perm -002 ')' -print)\" && "
            "[ -z \"$velmo_open\" ] || { echo 'Not started: this folder belongs to another user or others may "
            "change it.' >&2; exit 1; }\n"
            "export VELMO_HOME='/h/$(x)'\n"
            "velmo_prompt=\"$(/bin/cat -- '/h/starts/id.prompt')\"\n"
            "/bin/rm -f -- '/h/starts/id.prompt'\n"
            "exec '/bin/codex' '--cd' '/w/bob'\\''s app' '--' \"$velmo_prompt\"\n");
  const auto hermes = *StartScript::arguments("hermes", "/w", std::nullopt);
  const std::string script = StartScript::make("/bin/hermes", hermes, "/w", "/p", "/s", {});
  // The quoted --query= and the quoted variable touch, so the shell joins them into one argument,
  // even when the prompt has spaces.
  EXPECT_THAT(script, ::testing::EndsWith("\nexec '/bin/hermes' 'chat' '--in' '/w' '--query='\"$velmo_prompt\"\n"));
  EXPECT_EQ(script.find("export"), std::string::npos);
}

TEST_F(StartFiles, TheStartsFolderMustBeOursAndPrivate) {
  const fs::path starts = root() / "home" / std::string(StartsFolder::folderName);
  StartsFolder::makePrivateFolder(starts);
  EXPECT_EQ(mode(starts), 0700u);
  // The existing folder is opened up to show that a second call also tightens the mode, not just
  // the call that creates it.
  fs::permissions(starts, static_cast<fs::perms>(0755));
  StartsFolder::makePrivateFolder(starts);
  EXPECT_EQ(mode(starts), 0700u);

  // The link leads to a folder that was just accepted, and is still refused: the path itself has
  // to be a real folder.
  fs::create_symlink(starts, root() / "link");
  EXPECT_THROW(StartsFolder::makePrivateFolder(root() / "link"), StartsFolder::FileError);
  writeFile(root() / "file", "x");
  EXPECT_THROW(StartsFolder::makePrivateFolder(root() / "file"), StartsFolder::FileError);
  if (::getuid() == 0) {
    fs::create_directory(root() / "theirs");
    ASSERT_EQ(::chown((root() / "theirs").c_str(), 65534, 65534), 0);
    EXPECT_THROW(StartsFolder::makePrivateFolder(root() / "theirs"), StartsFolder::FileError);
  }
}

TEST_F(StartFiles, WritesOnlyNewFilesWithExactlyTheirMode) {
  const fs::path starts = root() / "starts";
  StartsFolder::makePrivateFolder(starts);
  // The umask belongs to the whole process, so the old value is kept and put back right after the
  // write.
  const mode_t before = ::umask(077);
  StartsFolder::writeExclusively("#!/bin/zsh -f\n", starts / "a.command", 0700);
  ::umask(before);
  EXPECT_EQ(mode(starts / "a.command"), 0700u);
  EXPECT_EQ(contents(starts / "a.command"), "#!/bin/zsh -f\n");

  // A file that exists is neither replaced nor added to. The same holds for a link: writing
  // through b.prompt would have changed the target, which must still hold "kept".
  EXPECT_THROW(StartsFolder::writeExclusively("other", starts / "a.command", 0600), StartsFolder::FileError);
  EXPECT_EQ(contents(starts / "a.command"), "#!/bin/zsh -f\n");
  writeFile(root() / "target", "kept");
  fs::create_symlink(root() / "target", starts / "b.prompt");
  EXPECT_THROW(StartsFolder::writeExclusively("other", starts / "b.prompt", 0600), StartsFolder::FileError);
  EXPECT_EQ(contents(root() / "target"), "kept");
  // The two entries are a.command and the link b.prompt. A third would mean that a refused write
  // left something behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(starts), fs::directory_iterator()), 2) << "a temporary file was left";
}

TEST_F(StartFiles, PruneRemovesOnlyStartFilesOlderThanAnHour) {
  const fs::path starts = root() / "starts";
  // The time is fixed and handed to prune, so the ages below are exact and do not depend on how
  // long the test takes.
  const Date now = *VelmoJSON::parseDate("2025-01-01T12:00:00Z");
  const auto age = [&](const std::string& name, std::chrono::seconds old) {
    const fs::path file = starts / name;
    // Only a missing file is created, so calling this for a folder just sets its time.
    if (!fs::exists(fs::symlink_status(file))) writeFile(file, "x");
    const auto when = std::chrono::system_clock::to_time_t(now - old);
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  };
  // Exactly 3600 seconds is not yet older than an hour, so this file stays, while the one at 3601
  // seconds goes.
  age("hour.prompt", 3600s);
  age("older.prompt", 3601s);
  age("older.command", 7200s);
  age("new.command", 10s);
  // Old enough, but without one of the two endings that prune looks for, so it stays.
  age("notes.txt", 7200s);
  fs::create_directories(starts / "sub.command");
  age("sub.command/inner.prompt", 7200s);
  // The folder's time is set after its inner file is made, because adding an entry would renew it.
  // Though old and named like a script, the folder stays, and prune does not go into it either:
  // inner.prompt is still there afterwards.
  age("sub.command", 7200s);
  StartsFolder::prune(starts, now);
  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(starts)) left.push_back(fs::relative(entry.path(), starts));
  // A folder is listed in no particular order, so the names are sorted before they are compared.
  std::sort(left.begin(), left.end());
  EXPECT_THAT(left, ElementsAre("hour.prompt", "new.command", "notes.txt", "sub.command", "sub.command/inner.prompt"));
  StartsFolder::prune(root() / "missing", now);  // nothing to list: nothing happens
}

}  // namespace
}  // namespace velmo
