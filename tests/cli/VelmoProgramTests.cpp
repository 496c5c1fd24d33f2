// The velmo program itself, run as agents and users run it, for everything that needs no hub:
// usage errors, the token check, an unreachable hub, the hook command's fail-open answers, and
// the pairing commands on a temporary home folder.

#include "cli/CLI.h"
#include "cli/HookCommand.h"
#include "tests/Support/TemporaryHome.h"
#include "tests/cli/RunProgram.h"
#include "tests/cli/ScriptedServer.h"
#include "tests/Support/Ports.h"
#include "VelmoCore/Adapters/CursorAdapter.h"
#include "VelmoCore/Adapters/GrokAdapter.h"
#include "VelmoShared/Coding/Base64.h"
#include "VelmoShared/Pairing/PairingLink.h"
#include "VelmoShared/Home/Token.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>

#include <cstdio>
#include <set>

namespace velmo {
namespace {

using testing::runVelmo;

// Usage errors print this to standard error, with the program's name in front and one newline at
// the end.
const std::string usageLines = "velmo: " + std::string(CLI::usage) + "\n";
// One permission request for each agent, all for the same command. Each has the field names of its
// own agent, since the hook command reads them by agent.
const std::string claudeHook =
    R"({"hook_event_name":"PermissionRequest","session_id":"s1","transcript_path":"/t.jsonl","tool_name":"Bash","tool_input":{"command":"rm -rf build"}})";
const std::string cursorHook = R"({"hook_event_name":"beforeShellExecution","command":"rm -rf build","conversation_id":"c1"})";
const std::string grokHook =
    R"({"hook_event_name":"PreToolUse","permission_mode":"bypassPermissions","tool_name":"run_terminal_command","tool_input":{"command":"rm -rf build"}})";

// Names the failing case in a message. The brackets keep arguments apart: "answer" and "abcdef"
// give [answer][abcdef], and no arguments give an empty text.
std::string shown(const std::vector<std::string>& arguments) {
  std::string out;
  for (const auto& a : arguments) out += "[" + a + "]";
  return out;
}

// A home folder with a token in it.
struct HomeWithToken {
  testing::TemporaryHome temporary;
  // The commands that talk to the hub look for this file first. Without it they stop before they
  // try to connect.
  HomeWithToken() { Token::loadOrCreate(temporary.home() / "token"); }
  std::string path() const { return temporary.home().string(); }
};

TEST(VelmoProgram, UsageErrorsPrintTheUsageAndExitTwo) {
  // No command at all, unknown or wrongly capitalised commands, and commands that lack an argument
  // all end the same way. Names are matched by case: "Hook" is a usage error, while "hook" is a
  // command with its own rules for faults.
  const std::vector<std::vector<std::string>> cases = {
      {}, {"help"}, {"-h"}, {"Hook"}, {"Listen"}, {"answer", "abcdef"}, {"unpair"}};
  for (const auto& arguments : cases) {
    const auto run = runVelmo(arguments);
    EXPECT_EQ(run.status, 2) << shown(arguments);
    EXPECT_EQ(run.err, usageLines) << shown(arguments);
    EXPECT_EQ(run.out, "") << shown(arguments);
  }
}

// A Stop hook's exit 2 would hand its output to the agent; listening ends quietly instead.
TEST(VelmoProgram, ListenEndsQuietly) {
  // The first element names its type because the type of the whole list is taken from it; the
  // others are converted to it.
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"listen"}, {"listen", "claude"}, {"listen", "codex"}}) {
    const auto run = runVelmo(arguments);
    EXPECT_EQ(run.status, 0) << shown(arguments);
    EXPECT_EQ(run.err, "") << shown(arguments);
    EXPECT_EQ(run.out, "") << shown(arguments);
  }
}

// Agents start velmo on every tool call; every shared library it loads adds to each start. The
// QR encoder is loaded only by `velmo pair`, when it draws a code.
TEST(VelmoProgram, LoadsNoSharedLibraryButTheCLibrary) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "sanitizer builds link their runtime dynamically";
#endif
  // The -d option prints the dynamic section, where each library the program itself asks for has a
  // (NEEDED) entry.
  testing::ProgramInput readelf;
  readelf.arguments = {"-d", testing::velmoPath().string()};
  const auto run = testing::runProgram("/usr/bin/readelf", readelf);
  ASSERT_EQ(run.status, 0) << run.err;
  // The C library, its mathematics part and the loader. A new dependency has to be linked
  // statically or loaded on demand, or this test fails.
  const std::set<std::string> allowed = {"libc.so.6", "libm.so.6", "ld-linux-x86-64.so.2"};
  std::size_t needed = 0;
  // Each entry has the library's name in brackets after (NEEDED), so [libc.so.6] gives libc.so.6.
  // The next search starts one character further on, or it would find the same entry again.
  for (std::size_t at = run.out.find("(NEEDED)"); at != std::string::npos; at = run.out.find("(NEEDED)", at + 1)) {
    const auto open = run.out.find('[', at), close = run.out.find(']', at);
    const std::string library = run.out.substr(open + 1, close - open - 1);
    EXPECT_TRUE(allowed.contains(library)) << library;
    ++needed;
  }
  // With no entry found the loop would check nothing and the test would pass without proof.
  EXPECT_GT(needed, 0u);
}

// Qt and the request chime's libcanberra belong to the tray app alone: the hub, the
// command-line tool and the headless cloud bridge load neither.
TEST(VelmoProgram, HubToolAndBridgeLinkNeitherQtNorTheChime) {
  const std::filesystem::path build(VELMO_BINARY_DIR);
  for (const auto& program : {build / "hub" / "velmod", testing::velmoPath(), build / "bridge" / "velmo-bridge"}) {
    testing::ProgramInput readelf;
    readelf.arguments = {"-d", program.string()};
    const auto run = testing::runProgram("/usr/bin/readelf", readelf);
    ASSERT_EQ(run.status, 0) << program << ": " << run.err;
    // Shows that the output lists libraries at all, so that the two searches below mean something
    // when they find nothing.
    EXPECT_NE(run.out.find("(NEEDED)"), std::string::npos) << program;
    // The bracket ties the match to the start of a library's name. The list holds what the program
    // names itself, not what those libraries load in turn.
    EXPECT_EQ(run.out.find("[libQt"), std::string::npos) << program << " links Qt:\n" << run.out;
    EXPECT_EQ(run.out.find("[libcanberra"), std::string::npos) << program << " links libcanberra:\n" << run.out;
  }
}

// Hooks and listeners start velmo at every tool call and turn's end; the hub's event loop
// stays out of it, with the start-up of its threads and timers. Even the listener's signals and
// parent check are plain threads.
TEST(VelmoProgram, HoldsNoEventLoop) {
  // Lists the symbols the program defines. Code linked in statically shows up here and not among
  // its shared libraries.
  testing::ProgramInput nm;
  nm.arguments = {"--defined-only", testing::velmoPath().string()};
  const auto run = testing::runProgram("/usr/bin/nm", nm);
  ASSERT_EQ(run.status, 0) << run.err;
  // A program without symbols would give an empty list, and the search below would then prove
  // nothing.
  EXPECT_GT(run.out.size(), 0u);
  // The names are listed in their mangled form, where each part follows its length: boost::asio
  // appears as 5boost4asio.
  EXPECT_EQ(run.out.find("5boost4asio"), std::string::npos);
}

TEST(VelmoProgram, VersionIgnoresFurtherArguments) {
  for (const auto& arguments : std::vector<std::vector<std::string>>{{"--version"}, {"--version", "list", "x"}}) {
    const auto run = runVelmo(arguments);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "0.1.0\n");
    EXPECT_EQ(run.err, "");
  }
}

// /dev/full accepts being opened but fails each write as a full disk does. The program must notice
// this and not report success for output that was lost.
TEST(VelmoProgram, OutputThatCannotBeWrittenEndsWithExitOne) {
  testing::TemporaryHome temporary;
  for (const auto& arguments : std::vector<std::vector<std::string>>{{"--version"}, {"pair", "--name", "Phone"}}) {
    SCOPED_TRACE(shown(arguments));
    // With -c, the first argument after the script becomes $0 and the others "$@", so the shell
    // runs velmo with the arguments of the case. Through exec velmo takes the shell's place, and
    // the status seen is its own.
    std::vector<std::string> shell = {"-c", "exec \"$0\" \"$@\" > /dev/full", testing::velmoPath().string()};
    shell.insert(shell.end(), arguments.begin(), arguments.end());
    // The temporary home takes the pairing that the second case makes, and VELMO_NO_OPEN keeps an
    // image viewer from starting.
    const auto run = testing::runProgram("/bin/sh", testing::velmoInput(shell, {{"VELMO_HOME", temporary.home().string()},
                                                                                {"VELMO_NO_OPEN", "1"}}));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "velmo: cannot write to standard output\n");
  }
}

// A missing token file and one with unusable content give the same message and exit 1. No hub is
// set up, since the commands end before they need one.
TEST(VelmoProgram, UserCommandsNeedAToken) {
  testing::TemporaryHome empty;
  testing::TemporaryHome malformed;
  testing::writeFile(malformed.home() / "token", "not a token\n");
  for (const auto* home : {&empty, &malformed}) {
    const std::string message =
        "velmo: no token in " + home->home().string() + ". Is velmod installed and started?\n";
    // The words after "watch" are no usage error: the command still gets as far as looking for its
    // token.
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"list"}, {"answer", "abcdef", "allow"}, {"watch", "extra", "words"}}) {
      const auto run = runVelmo(arguments, {{"VELMO_HOME", home->home().string()}});
      EXPECT_EQ(run.status, 1) << shown(arguments);
      EXPECT_EQ(run.err, message) << shown(arguments);
      EXPECT_EQ(run.out, "");
    }
  }
  // Usage errors come before the token is looked for.
  const auto run = runVelmo({"list", "-a"}, {{"VELMO_HOME", empty.home().string()}});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "velmo: unknown option -a\n" + std::string(CLI::usage) + "\n");
}

TEST(VelmoProgram, AnUnreachableHubFailsTheUserCommands) {
  HomeWithToken home;
  // A port nobody listens on, so that connecting fails. The same number must appear in the
  // message.
  const std::string port = std::to_string(testing::freePort());
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {"list"}, {"list", "--all", "--json"}, {"answer", "abcdef", "say", "hi"}, {"watch"}}) {
    const auto run = runVelmo(arguments, {{"VELMO_HOME", home.path()}, {"VELMO_PORT", port}});
    EXPECT_EQ(run.status, 1) << shown(arguments);
    EXPECT_EQ(run.err, "velmo: the hub is not reachable on http://127.0.0.1:" + port + "\n") << shown(arguments);
  }
}

// A reply other than 200 counts as refused, while a stream that began and then ended counts as
// closed. Both exit with 1, so only the message tells them apart.
TEST(VelmoProgram, WatchTellsARefusedFromAClosedStream) {
  HomeWithToken home;
  // In the second case the chunk length d is hexadecimal for 13, the size of ": connected" with
  // its two newlines, and the chunk of length 0 ends the stream. A line that starts with a colon
  // is a comment in an event stream, so nothing is printed for it.
  const struct {
    std::vector<std::string> pieces;
    std::string out;
    std::string err;
  } cases[] = {
      {{"HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n"}, "", "velmo: the hub refused the event stream\n"},
      {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "d\r\n: connected\n\n\r\n", "0\r\n\r\n"},
       "",
       "velmo: the hub closed the event stream\n"},
  };
  for (const auto& c : cases) {
    // One reply is enough: the program takes it as the answer to its request for the stream.
    testing::ScriptedServer hub({c.pieces});
    const auto run = runVelmo({"watch"}, {{"VELMO_HOME", home.path()}, {"VELMO_PORT", std::to_string(hub.port())}});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
  }
}

// The hook command always has to leave the agent with a usable answer, so it exits with 0 and
// prints nothing on standard error, with or without a token. What stands for "no decision"
// differs: nothing for claude, a request to ask for cursor, and a denial for this grok hook.
TEST(VelmoHookProgram, WithoutAHubPrintsEachAgentsPassThroughAnswer) {
  HomeWithToken withToken;
  testing::TemporaryHome withoutToken;
  const std::string port = std::to_string(testing::freePort());
  // The expected text comes from the adapter itself, given no decision. The check below makes sure
  // that it is a denial, so the comparison cannot pass with some other answer.
  const auto grokDenial = GrokAdapter::finalOutput(grokHook, std::nullopt);
  ASSERT_TRUE(grokDenial && grokDenial->find("\"deny\"") != std::string::npos);
  const struct {
    std::string agent;
    std::string hook;
    std::string out;
  } cases[] = {
      {"claude", claudeHook, ""},
      {"cursor", cursorHook, std::string(CursorAdapter::askOutput)},
      {"grok", grokHook, *grokDenial},
  };
  for (const auto& home : {withToken.path(), withoutToken.home().string()}) {
    for (const auto& c : cases) {
      const auto run = runVelmo({"hook", c.agent}, {{"VELMO_HOME", home}, {"VELMO_PORT", port}}, c.hook);
      EXPECT_EQ(run.status, 0) << c.agent;
      EXPECT_EQ(run.out, c.out) << c.agent;
      EXPECT_EQ(run.err, "") << c.agent;
    }
  }
}

TEST(VelmoHookProgram, ArgumentFaultsEndAtOnceWithoutReadingInput) {
  HomeWithToken home;
  // A bad option, a missing value, an unknown agent or a second one: each gives exit 0 and no
  // output, unlike the usage errors of the user commands, which exit with 2.
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {"hook"}, {"hook", "claude", "--wait", "0"}, {"hook", "claude", "--wait"}, {"hook", "Claude"},
           {"hook", "cursor", "--event", "pre_tool"}, {"hook", "claude", "codex"}, {"hook", "claude", "--verbose"}}) {
    // Standard input stays open: a command that read it would wait until stopped.
    const auto run = runVelmo(arguments, {{"VELMO_HOME", home.path()}}, std::nullopt);
    EXPECT_EQ(run.status, 0) << shown(arguments);
    EXPECT_EQ(run.out + run.err, "") << shown(arguments);
  }
}

// Starts the program by hand because standard output must be a pipe with no reader. The read end
// is closed before the start, so no process holds it and the first write to the pipe fails.
TEST(VelmoHookProgram, AnAgentThatStoppedReadingStillSeesExitZero) {
  testing::TemporaryHome temporary;
  const auto input = temporary.path() / "hook.json";
  testing::writeFile(input, cursorHook);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  ::close(out[0]);  // nobody reads the reply
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The hook comes from a file, so it is complete from the start and nobody has to feed it while
  // the program runs.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Writing to a pipe without a reader raises SIGPIPE, which by default ends the process. A test
  // process that ignores the signal would pass that on and hide the problem, so the child starts
  // with the default.
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &pipeSignal);  // as an agent would start it
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  // Both strings are named because argv and envp below point into them, and they must last until
  // the program has been started.
  const std::string program = testing::velmoPath().string(), home = "VELMO_HOME=" + temporary.home().string();
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("hook"), const_cast<char*>("cursor"), nullptr};
  // This is the child's whole environment: a home folder in which no token was made. The answer it
  // tries to write is therefore the one for a missing hub.
  char* envp[] = {const_cast<char*>(home.c_str()), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, envp), 0);
  ::close(out[1]);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // False if a signal ended the program, as SIGPIPE would if it were not dealt with.
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The refusal already comes at the health check, so one scripted reply is enough. The hook treats
// it like a hub that is not there.
TEST(VelmoHookProgram, ARefusingHubGivesThePassThroughAnswer) {
  HomeWithToken home;
  for (const std::string status : {"401 Unauthorized", "500 Internal Server Error"}) {
    testing::ScriptedServer hub({{"HTTP/1.1 " + status + "\r\nContent-Length: 0\r\n\r\n"}});
    const auto run =
        runVelmo({"hook", "cursor"}, {{"VELMO_HOME", home.path()}, {"VELMO_PORT", std::to_string(hub.port())}}, cursorHook);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, CursorAdapter::askOutput) << status;
    // The first 16 characters are exactly "GET /health HTTP", which shows that the hub was reached
    // and the answer is not that of a failed connection.
    EXPECT_EQ(hub.request().substr(0, 16), "GET /health HTTP") << status;
  }
}

// A reply longer than any the hub makes is not read to its end: the agent gets the pass-through
// answer instead of a hook that fills memory.
TEST(VelmoHookProgram, AnOverlongReplyGivesThePassThroughAnswer) {
  HomeWithToken home;
  const std::string health = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}";
  // A decision the hook would forward, were it short enough.
  std::string decision = R"({"permission":"allow"})";
  // Spaces after the object keep the JSON valid, so only the length can disqualify it. One byte
  // over the limit is the shortest reply that must be turned down.
  decision.resize(HookCommand::maxReplyBytes + 1, ' ');
  // No Content-Length is sent, so the hook cannot tell the size beforehand and has to count while
  // it reads.
  const std::string flood = "HTTP/1.1 200 OK\r\n\r\n" + decision;
  // Two replies of one piece each. The type is written out so that the braces are not taken for
  // one reply in two pieces.
  testing::ScriptedServer hub(std::vector<testing::ScriptedServer::Reply>{{{health}}, {{flood}}});
  const auto run =
      runVelmo({"hook", "cursor"}, {{"VELMO_HOME", home.path()}, {"VELMO_PORT", std::to_string(hub.port())}}, cursorHook);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, CursorAdapter::askOutput);
}

// The id is empty if the output did not contain one; the whole output is kept for tests that
// compare the text.
struct Pairing {
  std::string id;
  std::string out;
};

// Runs `velmo pair` and reads the id from its first line.
Pairing pair(const std::filesystem::path& home, std::map<std::string, std::string> environment = {},
             std::vector<std::string> arguments = {"pair", "--name", "Probe"}) {
  // Set after the caller's values, so the home folder given as a parameter is the one used.
  environment["VELMO_HOME"] = home.string();
  const auto run = runVelmo(arguments, environment);
  // These do not stop the function: the stopping kind of check needs a function that returns
  // nothing, and this one returns a value.
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const auto open = run.out.find("(id ");
  // The 4 skips "(id " and the id is the 16 characters after it: "(id 0123456789abcdef)" gives
  // 0123456789abcdef.
  return {open == std::string::npos ? "" : run.out.substr(open + 4, 16), run.out};
}

// Reads the image with the zbarimg tool, which has to be installed. If it cannot run or finds no
// code the result is empty, and the caller then fails to parse a link. The path is put between
// single quotes, so it must not contain one.
std::string decodedQR(const std::filesystem::path& file) {
  FILE* pipe = ::popen(("zbarimg --quiet --raw '" + file.string() + "' 2>/dev/null").c_str(), "r");
  std::string decoded;
  char buffer[4096];
  for (std::size_t n; pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) decoded.append(buffer, n);
  if (pipe) ::pclose(pipe);
  // The tool ends its output with a newline that is not part of the code.
  if (decoded.ends_with('\n')) decoded.pop_back();
  return decoded;
}

// Follows one pairing through its life: made, listed, removed, and removed again in vain. Each
// step is a new run of the program, so what they share is kept in the home folder.
TEST(VelmoPairProgram, PairsListsAndForgetsAPhone) {
  testing::TemporaryHome temporary;
  const auto& home = temporary.home();
  // A port of the test's own choice, which must turn up both in the printed text and in the link
  // inside the image.
  const Pairing made = pair(home, {{"VELMO_LAN_PORT", "5001"}});
  ASSERT_TRUE(PairingLink::isKeyID(made.id)) << made.out;
  const auto qr = home / ("pairing-" + made.id + ".png");
  EXPECT_EQ(made.out, "Paired Probe (id " + made.id + ").\nQR code: " + qr.string() +
                          "\nScan it with Velmo Dassik on the phone, then delete the image: it holds the pairing "
                          "secret.\nThe hub must run with --lan (port 5001) to be reachable from the phone.\n");
  // Only the owner may read the image, because it holds the secret.
  EXPECT_EQ(testing::mode(qr), 0600u);
  // The secret is in the image only, never in what was printed.
  const auto link = PairingLink::parse(decodedQR(qr));
  ASSERT_TRUE(link) << "the QR code does not hold a pairing link";
  EXPECT_EQ(link->keyID(), made.id);
  // The file ends with a newline that the link leaves out.
  EXPECT_EQ(link->macID() + "\n", testing::contents(home / "mac-id"));
  EXPECT_EQ(link->port(), 5001);
  // Searches for the key in its URL form of Base64, the form in which a printed link would show
  // it.
  EXPECT_EQ(made.out.find(Base64::encodeURL(link->key())), std::string::npos);

  const auto listed = runVelmo({"pairings"}, {{"VELMO_HOME", home.string()}});
  EXPECT_EQ(listed.status, 0);
  // After two spaces the date follows, of which only the first two digits of the year are fixed
  // enough to compare.
  EXPECT_TRUE(listed.out.starts_with(made.id + "  Probe  20")) << listed.out;
  EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 1);

  const auto first = runVelmo({"unpair", made.id}, {{"VELMO_HOME", home.string()}});
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.out + first.err, "");
  // Removing the pairing also deletes its image, so the secret does not stay behind on disk.
  EXPECT_FALSE(std::filesystem::exists(qr));
  const auto second = runVelmo({"unpair", made.id}, {{"VELMO_HOME", home.string()}});
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err, "velmo: no pairing " + made.id + "\n");
  EXPECT_EQ(runVelmo({"pairings"}, {{"VELMO_HOME", home.string()}}).out, "");
}

// The image is looked for by the id alone, even when no pairing has that id. The command still
// reports the unknown id and exits with 1.
TEST(VelmoPairProgram, UnpairOfAnUnknownIDStillRemovesItsImage) {
  testing::TemporaryHome temporary;
  const std::string id = "0123456789abcdef";
  const auto qr = temporary.home() / ("pairing-" + id + ".png");
  testing::writeFile(qr, "old image");
  const auto run = runVelmo({"unpair", id}, {{"VELMO_HOME", temporary.home().string()}});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "velmo: no pairing " + id + "\n");
  EXPECT_FALSE(std::filesystem::exists(qr));
}

TEST(VelmoPairProgram, OpensTheImageUnlessToldNotTo) {
  testing::TemporaryHome temporary;
  const auto bin = temporary.path() / "bin";
  const auto record = temporary.path() / "opened";
  // A slow opener: velmo waits for it, so its record is there when velmo has ended.
  testing::writeFile(bin / "xdg-open", "#!/bin/sh\n/bin/sleep 0.3\nprintf '%s' \"$*\" > '" + record.string() + "'\n");
  // Without the right to execute it, the script could not be started as a program.
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  // A folder that is never created, so a search along this PATH finds nothing.
  const auto nowhere = (temporary.path() / "empty").string();

  // VELMO_NO_OPEN=1 starts nothing: the viewer could not have been found.
  pair(temporary.home(), {{"PATH", nowhere}, {"VELMO_NO_OPEN", "1"}}, {"pair", "--open"});

  // The value 0 does not switch opening off: the program looks for the viewer, fails to find it
  // and names the image it could not open.
  const auto missing = runVelmo({"pair", "--open"},
                                 {{"VELMO_HOME", temporary.home().string()}, {"PATH", nowhere}, {"VELMO_NO_OPEN", "0"}});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(missing.err.starts_with("velmo: cannot open " + temporary.home().string() + "/pairing-")) << missing.err;
  EXPECT_TRUE(missing.err.ends_with(".png\n"));

  // PATH holds nothing but the script's folder, which is why the script calls /bin/sleep by its
  // full path.
  const Pairing opened = pair(temporary.home(), {{"PATH", bin.string()}}, {"pair", "--open"});
  const auto qr = temporary.home() / ("pairing-" + opened.id + ".png");
  // The script recorded all its arguments joined together, so equality means that it was given the
  // image's path and nothing else.
  EXPECT_EQ(testing::contents(record), qr.string());
}

// With a file in the place of the home folder, nothing can be created inside it. The command must
// fail and must not print that a phone was paired.
TEST(VelmoPairProgram, AHomeThatCannotHoldThePairingsFails) {
  testing::TemporaryHome temporary;
  testing::writeFile(temporary.home(), "a file, not a folder");
  const auto run = runVelmo({"pair"}, {{"VELMO_HOME", temporary.home().string()}});
  EXPECT_EQ(run.status, 1);
  // The comparison stops at the bracket, because the reason that follows is not fixed by this
  // test.
  EXPECT_TRUE(run.err.starts_with("velmo: cannot update " + (temporary.home() / "pairings.json").string() + " ("))
      << run.err;
  EXPECT_EQ(run.out, "");
}

}  // namespace
}  // namespace velmo
