// The cloud's web services end to end, against the fake of the service: `velmo cloud` signs in
// (pasted, or through the browser and the loopback callback), says so and signs out; then
// velmod, velmo-bridge and velmo-phone-sim answer a held hook through the user's private
// database, the token turning over with every call, and a token that the service forgot makes
// the bridge log a not-authenticated line and try again, with no token in any log.

#include "Platform/Cloud/WebServices/WebServicesCoding.h"
#include "VelmoShared/Cloud/CloudContainer.h"
#include "VelmoShared/Cloud/WebAuthTokenFile.h"
#include "tests/Support/FakeCloudService.h"
#include "tests/Support/Ports.h"
#include "tests/Support/StrangersListener.h"
#include "tests/cli/RunProgram.h"
#include "tests/e2e/BridgeProcess.h"
#include "tests/e2e/RunningHub.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

namespace velmo::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string signInAgain = "signed out by the cloud: run velmo cloud sign-in again";

const std::string allowReply =
    R"({"hookSpecificOutput":{"decision":{"behavior":"allow"},"hookEventName":"PermissionRequest"}})";

// What points a program at the fake, on top of its home folder.
std::map<std::string, std::string> atFake(const FakeCloudService& service, const fs::path& home) {
  auto environment = service.programEnvironment(home);
  environment["VELMO_NO_OPEN"] = "1";
  return environment;
}

fs::path tokenFileOf(const fs::path& home) {
  return CloudContainer::webAuthTokenFile(*AlertSchema::containerIdentifier(), {{"VELMO_HOME", home.string()}});
}

std::optional<std::string> savedToken(const fs::path& home) { return WebAuthTokenFile(tokenFileOf(home)).load(); }

// What users/current says of the fake's own user.
const std::string fakeAccount = "Account: _fakeuser\n";

std::string signedInLine() {
  return "Signed in to " + *AlertSchema::containerIdentifier() + " (" + CloudContainer::webServices({}).environment +
         ").\n";
}

ProgramRun velmoCloud(const FakeCloudService& service, const fs::path& home, std::vector<std::string> words,
                      std::string input = "", std::map<std::string, std::string> extra = {}) {
  auto environment = atFake(service, home);
  for (auto& [name, value] : extra) environment[name] = value;
  words.insert(words.begin(), "cloud");
  return runVelmo(words, environment, input);
}

struct CloudSignInTest : ::testing::Test {
  void SetUp() override { VELMO_REQUIRE_CLOUD_CONTAINER(); }
  FakeCloudService service;
};

ProgramRun pasted(const FakeCloudService& service, const fs::path& home, const std::string& text) {
  return velmoCloud(service, home, {"sign-in", "--paste"}, text);
}

// Another user (nobody) reading every process's command line over and over, as anyone may, while
// it lives: whether it saw a command line holding `word` and how many times it saw velmo's own.
class CommandLineWatcher {
 public:
  explicit CommandLineWatcher(std::string word) : word_(std::move(word)) {
    int results[2], control[2];
    if (::pipe2(results, O_CLOEXEC) != 0 || ::pipe2(control, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(results[0]);
      ::close(control[1]);
      if (::setgroups(0, nullptr) != 0 || ::setresgid(strangerID, strangerID, strangerID) != 0 ||
          ::setresuid(strangerID, strangerID, strangerID) != 0) {
        ::_exit(1);
      }
      watch(results[1], control[0]);
      ::_exit(0);
    }
    ::close(results[1]);
    ::close(control[0]);
    results_ = results[0];
    control_ = control[1];
  }
  ~CommandLineWatcher() { stop(); }

  struct Seen {
    bool word = false;
    long velmoLines = 0;
  };
  Seen stop() {
    if (control_ >= 0) {
      ::close(control_);
      control_ = -1;
      Seen seen;
      if (::read(results_, &seen, sizeof seen) == sizeof seen) seen_ = seen;
      ::close(results_);
      ::waitpid(pid_, nullptr, 0);
    }
    return seen_;
  }

 private:
  // In the child: system calls and the C library only.
  void watch(int results, int control) const {
    Seen seen;
    char buffer[65536];
    for (;;) {
      pollfd stop{control, POLLIN, 0};
      if (::poll(&stop, 1, 0) != 0) break;
      DIR* processes = ::opendir("/proc");
      if (!processes) break;
      while (const dirent* entry = ::readdir(processes)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
        char path[300];
        std::snprintf(path, sizeof path, "/proc/%s/cmdline", entry->d_name);
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        ::close(fd);
        if (got <= 0) continue;
        const std::string_view line(buffer, static_cast<std::size_t>(got));
        if (line.find("cloud") != std::string_view::npos && line.find("--paste") != std::string_view::npos) {
          ++seen.velmoLines;
        }
        if (line.find(word_) != std::string_view::npos) seen.word = true;
      }
      ::closedir(processes);
    }
    (void)!::write(results, &seen, sizeof seen);
  }

  std::string word_;
  pid_t pid_ = -1;
  int results_ = -1, control_ = -1;
  Seen seen_;
};

// The pasted token is checked with one call and the one its answer brings is saved; the pasted
// one is spent. No token is ever printed, nor ever in a command line that another user can read.
TEST_F(CloudSignInTest, APastedAddressOrTokenSignsInWithTheTokenTheCheckBrings) {
  const struct {
    const char* name;
    std::function<std::string(const std::string&)> pasted;
  } cases[] = {
      {"a bare token", [](const std::string& token) { return token + "\n"; }},
      {"the address the browser ended on",
       [](const std::string& token) {
         return "http://127.0.0.1:4752/ckauth?ckWebAuthToken=" + WebServicesCoding::percentEncoded(token) + "&x=1\n";
       }},
      {"spaces around it, and no line feed after it", [](const std::string& token) { return "  " + token + "  "; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryHome home;
    const std::string token = service.issueToken();
    std::optional<CommandLineWatcher> stranger;
    if (testing::withoutStranger().empty()) stranger.emplace(token.substr(3));
    const ProgramRun run = pasted(service, home.home(), c.pasted(token));
    if (stranger) {
      const auto seen = stranger->stop();
      EXPECT_FALSE(seen.word) << "another user read the token in a command line";
      EXPECT_GT(seen.velmoLines, 0) << "the watcher never saw velmo's command line";
    }
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, signedInLine() + fakeAccount);
    EXPECT_EQ(run.err, "");
    const auto saved = savedToken(home.home());
    ASSERT_TRUE(saved);
    EXPECT_NE(*saved, token);
    EXPECT_EQ(mode(tokenFileOf(home.home())), 0600u);
    EXPECT_EQ(mode(tokenFileOf(home.home()).parent_path()), 0700u);

    const ProgramRun status = velmoCloud(service, home.home(), {"status"});
    EXPECT_EQ(status.status, 0);
    EXPECT_EQ(status.out, signedInLine() + fakeAccount + "Cloud database: web services " +
                              *AlertSchema::containerIdentifier() + " (" + CloudContainer::webServices({}).environment +
                              ")\n");
    for (const auto& out : {run.out, run.err, status.out}) {
      EXPECT_THAT(out, Not(HasSubstr(token)));
      EXPECT_THAT(out, Not(HasSubstr(*saved)));
    }
  }
  // The pasted tokens were spent by their checks: the same one again is refused.
  TemporaryHome home;
  const std::string token = service.issueToken();
  ASSERT_EQ(pasted(service, home.home(), token + "\n").status, 0);
  const ProgramRun again = pasted(service, home.home(), token + "\n");
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "velmo: the cloud did not take the sign-in; sign in again\n");
}

// Every local user can read a program's arguments: a token given as one is refused unsent.
TEST_F(CloudSignInTest, ATokenInTheArgumentsIsRefusedAndNotSent) {
  TemporaryHome home;
  const std::string token = service.issueToken();
  const ProgramRun run = velmoCloud(service, home.home(), {"sign-in", "--paste", token});
  EXPECT_EQ(run.status, 2);
  EXPECT_THAT(run.err, ::testing::StartsWith("velmo: velmo cloud sign-in --paste takes the address or token on "
                                             "standard input or at its prompt, never as an argument"));
  EXPECT_THAT(run.err, Not(HasSubstr(token)));
  EXPECT_FALSE(fs::exists(tokenFileOf(home.home())));
  EXPECT_EQ(service.operations(), std::vector<std::string>{});
  EXPECT_EQ(pasted(service, home.home(), token + "\n").status, 0) << "the token was spent";
}

// velmo on a terminal of its own (a pseudo-terminal), as a user at a prompt runs it.
struct AtTerminal {
  std::string shown;  // what the terminal showed, as its line discipline wrote it
  bool echoAtPrompt = true;
  bool echoAfter = false;
  int status = -1;
};
AtTerminal runAtTerminal(const std::vector<std::string>& words, const std::map<std::string, std::string>& environment,
                         std::string_view prompt, const std::string& typed) {
  AtTerminal out;
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) throw std::runtime_error("pty");
  const std::string slave = ::ptsname(master);
  std::vector<std::string> argv{velmoPath().string()}, envp;
  argv.insert(argv.end(), words.begin(), words.end());
  for (char** entry = environ; *entry; ++entry) {
    if (!std::string_view(*entry).starts_with("VELMO_")) envp.emplace_back(*entry);
  }
  for (const auto& [name, value] : environment) envp.push_back(name + "=" + value);
  std::vector<char*> cargv, cenvp;
  for (auto& a : argv) cargv.push_back(a.data());
  for (auto& e : envp) cenvp.push_back(e.data());
  cargv.push_back(nullptr);
  cenvp.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::setsid();
    const int fd = ::open(slave.c_str(), O_RDWR);  // the session's controlling terminal
    if (fd < 0) ::_exit(126);
    for (const int to : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::dup2(fd, to);
    ::execve(cargv[0], cargv.data(), cenvp.data());
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + programPatience;
  bool typedYet = false;
  for (;;) {
    if (!typedYet && out.shown.find(prompt) != std::string::npos) {
      termios now{};
      ::tcgetattr(master, &now);
      out.echoAtPrompt = (now.c_lflag & ECHO) != 0;
      (void)!::write(master, typed.data(), typed.size());
      typedYet = true;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{master, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
      ::kill(child, SIGKILL);
      break;
    }
    char buffer[4096];
    const ssize_t got = ::read(master, buffer, sizeof buffer);
    if (got <= 0) break;  // EIO once the program and its terminal are gone
    out.shown.append(buffer, static_cast<std::size_t>(got));
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  termios after{};
  out.echoAfter = ::tcgetattr(master, &after) == 0 && (after.c_lflag & ECHO) != 0;
  ::close(master);
  return out;
}

// At a terminal the address or token is asked for, and what is pasted is not shown: anyone who
// sees the screen or its scroll-back would have the sign-in. The terminal shows it again after.
TEST_F(CloudSignInTest, AtATerminalWhatIsPastedIsNotShown) {
  TemporaryHome home;
  const std::string token = service.issueToken();
  const AtTerminal run =
      runAtTerminal({"cloud", "sign-in", "--paste"}, atFake(service, home.home()), "(it is not shown): ", token + "\n");
  EXPECT_EQ(run.status, 0) << run.shown;
  EXPECT_FALSE(run.echoAtPrompt);
  EXPECT_TRUE(run.echoAfter);
  EXPECT_THAT(run.shown, HasSubstr("Paste the address the browser ended on, or the token (it is not shown): \r\n"));
  EXPECT_THAT(run.shown, HasSubstr(signedInLine().substr(0, signedInLine().size() - 1)));
  EXPECT_THAT(run.shown, Not(HasSubstr(token.substr(3))));
  EXPECT_TRUE(savedToken(home.home()));
}

TEST_F(CloudSignInTest, WhatHoldsNoTokenSignsNothingIn) {
  for (const std::string text :
       {"", "\n", "not a token\n", "http://127.0.0.1:4752/ckauth?other=1\n", "https://x/?ckWebAuthToken=\n"}) {
    SCOPED_TRACE(text);
    TemporaryHome home;
    const ProgramRun run = pasted(service, home.home(), text);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "velmo: no sign-in token in what was pasted\n");
    EXPECT_FALSE(fs::exists(home.home() / "cloud"));
  }
}

// A sign-in with a token of an account that is not the user's (a page's sub-request in an older
// browser could bring one) shows that account's name, as the service gives it, then and in
// status, on one line whatever the name holds. A sign-in that kept no account says how to see it.
TEST_F(CloudSignInTest, TheSignedInAccountIsShownAfterTheSignInAndInStatus) {
  TemporaryHome home;
  const nlohmann::json mallory = {
      {"userRecordName", "_9c1d"}, {"firstName", "Mal\u001b]0;owned\u0007lory"}, {"lastName", "Other\nLine\u202e"}};
  const ProgramRun run = pasted(service, home.home(), service.issueToken(mallory) + "\n");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string shown = "Account: Mal]0;ownedlory Other Line (_9c1d)\n";
  EXPECT_EQ(run.out, signedInLine() + shown);
  EXPECT_THAT(velmoCloud(service, home.home(), {"status"}).out, ::testing::StartsWith(signedInLine() + shown));

  // Kept as the service said it, and only what is shown.
  const fs::path kept = fs::path(tokenFileOf(home.home())).replace_extension(".account");
  EXPECT_EQ(nlohmann::json::parse(contents(kept)), mallory);
  EXPECT_EQ(mode(kept), 0600u);

  fs::remove(kept);
  EXPECT_THAT(velmoCloud(service, home.home(), {"status"}).out,
              ::testing::StartsWith(signedInLine() + "Account: not known; sign in again to see it\n"));
}

TEST_F(CloudSignInTest, SigningOutForgetsTheTokenAndStatusSaysSo) {
  TemporaryHome home;
  ASSERT_EQ(pasted(service, home.home(), service.issueToken() + "\n").status, 0);
  const std::string named = *AlertSchema::containerIdentifier() + " (" + CloudContainer::webServices({}).environment + ")";
  EXPECT_EQ(velmoCloud(service, home.home(), {"sign-out"}).out, "Signed out of " + named + ".\n");
  EXPECT_FALSE(savedToken(home.home()));
  EXPECT_FALSE(fs::exists(fs::path(tokenFileOf(home.home())).replace_extension(".account")));
  EXPECT_EQ(velmoCloud(service, home.home(), {"sign-out"}).out, "Not signed in to " + named + ".\n");
  const ProgramRun status = velmoCloud(service, home.home(), {"status"}, "", {{"VELMO_CLOUD_DB", "/tmp/x.sqlite"}});
  EXPECT_EQ(status.out, "Not signed in to " + named + ".\nCloud database: SQLite file /tmp/x.sqlite\n");

  // After the cloud ended the sign-in, signing out is what lets the web services go.
  WebAuthTokenFile(tokenFileOf(home.home())).signOutByService();
  EXPECT_THAT(velmoCloud(service, home.home(), {"status"}).out, HasSubstr("Cloud database: web services"));
  EXPECT_EQ(velmoCloud(service, home.home(), {"sign-out"}).out, "Signed out of " + named + ".\n");
  EXPECT_THAT(velmoCloud(service, home.home(), {"status"}).out, HasSubstr("Cloud database: SQLite file"));
}

// As velmod and the bridge: a home, or a folder of the sign-in, that another user owns or may
// write is refused before anything is read or written there; so is a lock file of theirs, which
// they could hold for ever. A token file others may read is made private with a warning; one
// others may write, or another user's, is ignored and said to be.
TEST_F(CloudSignInTest, TheHomeRulesOfTheHubHoldForTheSignIn) {
  constexpr uid_t stranger = 65534;  // nobody
  if (::geteuid() != 0) GTEST_SKIP() << "another user's folders and files need root";
  const auto signIn = [&](const fs::path& home) {
    return velmoCloud(service, home, {"sign-in", "--paste"}, service.issueToken() + "\n");
  };
  for (const bool cloudFolder : {false, true}) {
    for (const auto& c : untrustedCases()) {
      SCOPED_TRACE((cloudFolder ? "the sign-in's folder: " : "the home: ") + c.why);
      TemporaryHome home;
      const fs::path folder = cloudFolder ? tokenFileOf(home.home()).parent_path() : home.home();
      fs::create_directories(folder);
      ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
      if (c.otherOwner) {
        ASSERT_EQ(::chown(folder.c_str(), stranger, stranger), 0);
      }
      const std::string refusal = "velmo: the " + std::string(cloudFolder ? "folder " : "home folder ") +
                                  folder.string() + " cannot be used: " + c.why + "\n";
      for (const std::string command : {"sign-in", "status", "sign-out"}) {
        SCOPED_TRACE(command);
        const ProgramRun run = command == "sign-in" ? signIn(home.home()) : velmoCloud(service, home.home(), {command});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, refusal);
      }
      EXPECT_FALSE(fs::exists(tokenFileOf(home.home())));
    }
  }

  {
    SCOPED_TRACE("another user's lock file");
    TemporaryHome home;
    const fs::path lock = tokenFileOf(home.home()).string() + ".lock";
    writeFile(lock, "");
    fs::permissions(lock.parent_path(), fs::perms::owner_all);
    fs::permissions(home.home(), fs::perms::owner_all);
    ASSERT_EQ(::chown(lock.c_str(), stranger, stranger), 0);
    const ProgramRun run = signIn(home.home());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "velmo: cannot lock " + lock.string() + ": it belongs to another user\n");
    EXPECT_FALSE(fs::exists(tokenFileOf(home.home())));
  }

  const struct {
    unsigned mode;
    bool otherOwner;
    std::string said;  // on standard error
    bool signedIn;
  } tokenFiles[] = {
      {0644, false,
       " was readable by other users; its permissions were set back to 0600. Sign in again, since another user may "
       "know it.\n",
       true},
      {0666, false, ": it is writable by group or others\n", false},
      {0600, true, ": it belongs to another user\n", false},
  };
  for (const auto& t : tokenFiles) {
    SCOPED_TRACE(t.said);
    TemporaryHome home;
    ASSERT_EQ(signIn(home.home()).status, 0);
    const fs::path file = tokenFileOf(home.home());
    ASSERT_EQ(::chmod(file.c_str(), t.mode), 0);
    if (t.otherOwner) {
      ASSERT_EQ(::chown(file.c_str(), stranger, stranger), 0);
    }
    const ProgramRun status = velmoCloud(service, home.home(), {"status"});
    EXPECT_EQ(status.status, 0);
    EXPECT_THAT(status.out, ::testing::StartsWith(t.signedIn ? signedInLine() : "Not signed in"));
    EXPECT_EQ(status.err, t.signedIn ? "velmo: the sign-in in " + file.string() + t.said
                                     : "velmo: ignoring " + file.string() + t.said);
    if (!t.otherOwner) {
      EXPECT_EQ(mode(file), t.signedIn ? 0600u : t.mode);
    }
  }
}

// The sign-in in the browser, on a port of its own: a stand-in of xdg-open on PATH follows the
// sign-in page's redirect, as a browser would, in the background.
struct BrowserSignIn {
  BrowserSignIn() : port(freePort()), service({"--callback", "http://127.0.0.1:" + std::to_string(port) + "/ckauth"}) {
    writeFile(bin / "xdg-open",
              "#!/bin/sh\n"
              "python3 -c 'import ssl, sys, urllib.request; "
              "urllib.request.urlopen(sys.argv[1], context=ssl.create_default_context(cafile=sys.argv[2])).read()' "
              "\"$1\" '" +
                  FakeCloudService::certificate().string() + "' &\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  }
  // With the browser, or without one (the page left open, as it were).
  std::map<std::string, std::string> environment(const fs::path& home, bool browser) const {
    auto out = atFake(service, home);
    out["VELMO_CLOUD_SIGN_IN_PORT"] = std::to_string(port);
    if (browser) {
      out["VELMO_NO_OPEN"] = "0";
      out["PATH"] = bin.string() + ":/usr/bin:/bin";
    }
    return out;
  }
  ProgramRun run(const fs::path& home, bool browser = true) const {
    return runVelmo({"cloud", "sign-in"}, environment(home, browser));
  }

  std::uint16_t port;
  FakeCloudService service;
  TemporaryHome folder;
  fs::path bin = folder.path() / "bin";
};

// The status line of a request to the callback; empty when the connection ends without one.
std::string callbackStatus(std::uint16_t port, const std::string& target) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string head = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    char buffer[4096];
    for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
      answer.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return answer.substr(0, answer.find("\r\n"));
}

TEST_F(CloudSignInTest, TheBrowserBringsTheTokenBackToTheLoopbackCallback) {
  const BrowserSignIn browser;
  TemporaryHome home;
  const ProgramRun run = browser.run(home.home());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr(browser.service.baseURL() + "/_fake/signin\n"));
  EXPECT_THAT(run.out, ::testing::EndsWith(signedInLine() + fakeAccount));
  EXPECT_TRUE(savedToken(home.home()));
}

// The port taken before the sign-in starts: the sign-in says whose program holds it, by the
// system's socket owner, and to sign in elsewhere and paste.
TEST_F(CloudSignInTest, APortThatIsTakenIsSaidToBeAnotherUsersOrOurs) {
  const BrowserSignIn browser;
  const std::string where = "127.0.0.1:" + std::to_string(browser.port);
  const std::string paste =
      " Sign in on another device, then run velmo cloud sign-in --paste here with the address the browser ended on.\n";
  for (const bool stranger : {true, false}) {
    if (stranger && !testing::withoutStranger().empty()) continue;
    SCOPED_TRACE(stranger ? "another user's" : "ours");
    std::optional<StrangersListener> theirs;
    int ours = -1;
    if (stranger) {
      theirs.emplace(browser.port);
      ASSERT_TRUE(theirs->ready());
    } else {
      ours = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const int one = 1;
      ::setsockopt(ours, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(browser.port);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ASSERT_EQ(::bind(ours, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      ASSERT_EQ(::listen(ours, 1), 0);
    }
    TemporaryHome home;
    const ProgramRun run = browser.run(home.home());
    if (ours >= 0) ::close(ours);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              stranger ? "velmo: another user's program holds " + where +
                             ", where the sign-in page sends the browser back, and would receive the sign-in." + paste
                       : "velmo: another program of yours holds " + where +
                             ", where the sign-in page sends the browser back (another velmo cloud sign-in?)."
                             " End it, or" +
                             paste);
    if (theirs) {
      EXPECT_EQ(theirs->received(), "");
    }
  }
}

// Stopped while its page is open, the sign-in leaves the port held: the late redirect hears that
// the sign-in expired, and another user cannot take the port to receive it. The next sign-in
// takes the port over and signs in.
TEST_F(CloudSignInTest, AStoppedSignInKeepsThePortUntilTheNextSignIn) {
  const BrowserSignIn browser;
  TemporaryHome home;
  Program waiting(velmoPath(), velmoInput({"cloud", "sign-in"}, browser.environment(home.home(), false)));
  std::optional<std::string> line;
  while ((line = waiting.readLine()) && !line->starts_with("Waiting for the browser")) {
  }
  ASSERT_TRUE(line) << "the sign-in never waited";
  ::kill(waiting.pid(), SIGTERM);
  const ProgramRun stopped = waiting.finish();
  EXPECT_EQ(stopped.status, 1);
  EXPECT_EQ(stopped.err, "velmo: the sign-in was stopped. Close the sign-in page. For the next 30 minutes 127.0.0.1:" +
                             std::to_string(browser.port) +
                             " answers it that the sign-in expired, so that no other program receives it.\n");

  if (testing::withoutStranger().empty()) {
    const StrangersListener theirs(browser.port);
    EXPECT_FALSE(theirs.ready()) << "another user took the port of the open sign-in page";
  }
  EXPECT_EQ(callbackStatus(browser.port,
                           "/ckauth?ckWebAuthToken=" + WebServicesCoding::percentEncoded(browser.service.issueToken())),
            "HTTP/1.1 410 Gone");
  EXPECT_FALSE(savedToken(home.home()));

  const ProgramRun next = browser.run(home.home());
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_THAT(next.out, ::testing::EndsWith(signedInLine() + fakeAccount));
  // Handed over, the hold is gone with the next sign-in's end.
  if (testing::withoutStranger().empty()) {
    const StrangersListener after(browser.port);
    EXPECT_TRUE(after.ready());
  }
}

// The phone's stand-in waits out a wait the service asks for, and sends nothing inside it.
TEST_F(CloudSignInTest, ThePhonesStandInWaitsOutTheServicesWait) {
  TemporaryHome home;
  ASSERT_EQ(pasted(service, home.home(), service.issueToken() + "\n").status, 0);
  service.failNext("records/changes", 429,
                   {{"serverErrorCode", "THROTTLED"}, {"reason", "slow down"}, {"retryAfter", 1}});
  const PhoneSim phone{home.home(), "", atFake(service, home.home())};
  const ProgramRun zone = phone.run({"zone"});
  EXPECT_EQ(zone.status, 0) << zone.err;
  const auto stats = service.stats();
  EXPECT_EQ(std::count(stats.at("requests").begin(), stats.at("requests").end(),
                       nlohmann::json{{"operation", "records/changes"}, {"operations", 0}}),
            2);
}

// velmod, the bridge and the phone over the fake, signed in with a pasted token; the fake is
// strict about field types, with the schema of our record types declared as the phone app
// makes it.
struct BridgeWebServicesTest : ::testing::Test {
  explicit BridgeWebServicesTest(std::vector<std::string> flags = {"--declared-schema"}) : service(flags) {}

  void SetUp() override {
    VELMO_REQUIRE_CLOUD_CONTAINER();
    hub = std::make_unique<RunningHub>(std::vector<std::string>{}, [this](const fs::path& home) {
      keyID = pairPhone(home, "Probe");
      writeFile(home / "relay.json", R"({"awayAfterSeconds":120,"relayWhen":"always"})");
    });
    environment = atFake(service, hub->home());
    firstToken = service.issueToken();
    const ProgramRun signedIn = pasted(service, hub->home(), firstToken + "\n");
    ASSERT_EQ(signedIn.status, 0) << signedIn.err;
    phone = PhoneSim{hub->home(), "", environment};
    bridge = startBridge(hub->home(), hub->port(), environment);
    ASSERT_TRUE(has("hub connected: pending=0")(awaitMessages(hub->home(), has("hub connected: pending=0"))));
  }
  void TearDown() override {
    if (bridge) {
      EXPECT_EQ(bridge->stop().status, 0) << bridge->standardError();
      // No token in the log, whichever it was.
      const std::string log = contents(hub->home() / "bridge.log");
      EXPECT_THAT(log, Not(HasSubstr(firstToken)));
      for (const auto& token : tokensSeen) EXPECT_THAT(log, Not(HasSubstr(token)));
      EXPECT_THAT(log, Not(HasSubstr("ckWebAuthToken")));
      EXPECT_THAT(log, Not(HasSubstr(FakeCloudService::apiToken)));
    }
  }

  std::unique_ptr<Program> heldHook() const {
    return std::make_unique<Program>(
        velmoPath(), velmoInput({"hook", "claude", "--wait", "60"},
                                {{"VELMO_HOME", hub->home().string()}, {"VELMO_PORT", std::to_string(hub->port())}},
                                permissionHook));
  }
  // The one pending request's id, once the phone sees its record.
  std::string awaitPublished() {
    const std::string macID = contents(hub->home() / "mac-id").substr(0, 8);
    std::string id;
    phone.await({"zone"}, [&](const std::vector<std::string>& zone) {
      for (const auto& line : zone) {
        if (line.starts_with("req." + macID + ".")) {
          id = line.substr(13, line.find(' ') - 13);
          return true;
        }
      }
      return false;
    });
    if (auto token = savedToken(hub->home())) tokensSeen.push_back(*token);
    return id;
  }

  FakeCloudService service;
  std::unique_ptr<RunningHub> hub;
  std::map<std::string, std::string> environment;
  std::string keyID, firstToken;
  std::vector<std::string> tokensSeen;
  PhoneSim phone;
  std::unique_ptr<HubProcess> bridge;
};

TEST_F(BridgeWebServicesTest, APhonesAnswerReachesAHeldHookThroughTheUsersPrivateDatabase) {
  const auto started = messages(hub->home());
  EXPECT_THAT(started, ::testing::Contains("cloud database: web services " + *AlertSchema::containerIdentifier() + " (" +
                                           CloudContainer::webServices({}).environment + ")"));
  auto hook = heldHook();
  const std::string id = awaitPublished();
  ASSERT_FALSE(id.empty());
  const ProgramRun answered = phone.run({"answer", id, "allow"});
  ASSERT_EQ(answered.status, 0) << answered.err;
  const ProgramRun run = hook->finish();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, allowReply);
  awaitMessages(hub->home(), has("sync: saved=0 deleted=1 published=0 left=0"));

  // Every call turned the token over, the bridge's and the phone's in turn, and none was sent
  // twice.
  const auto now = savedToken(hub->home());
  ASSERT_TRUE(now);
  tokensSeen.push_back(*now);
  EXPECT_NE(*now, firstToken);
  const auto stats = service.stats();
  EXPECT_EQ(stats.at("refused"), 0);
  EXPECT_GT(stats.at("issued").get<int>(), 5);
}

// The zone deleted and made again, empty, while two requests are held: the bridge finds its
// reply token refused at its next reply pass and writes both again in that pass.
TEST_F(BridgeWebServicesTest, AfterTheZoneIsMadeAgainEmptyTheHeldRequestsAreWrittenAgain) {
  auto first = heldHook();
  auto second = heldHook();
  const std::string prefix = "req." + contents(hub->home() / "mac-id").substr(0, 8) + ".";
  // The ids of the requests the zone holds.
  const auto requests = [&](const std::vector<std::string>& zone) {
    std::vector<std::string> ids;
    for (const auto& line : zone) {
      if (line.starts_with(prefix)) ids.push_back(line.substr(prefix.size(), line.find(' ') - prefix.size()));
    }
    return ids;
  };
  phone.await({"zone"}, [&](const std::vector<std::string>& zone) { return requests(zone).size() == 2; });
  service.steer("POST", "reset-zone", {{"zone", "velmo"}});
  ASSERT_TRUE(requests(phone.lines({"zone"})).empty());
  // The pass that finds the token refused writes both again before it ends.
  const auto log = awaitMessages(hub->home(), [](const std::vector<std::string>& lines) {
    const auto expired = std::find(lines.begin(), lines.end(), "replies token expired");
    return std::find_if(expired, lines.end(), [](const std::string& line) { return line.starts_with("sync: "); }) !=
           lines.end();
  });
  const auto synced = std::find_if(std::find(log.begin(), log.end(), "replies token expired"), log.end(),
                                   [](const std::string& line) { return line.starts_with("sync: "); });
  ASSERT_NE(synced, log.end());
  EXPECT_EQ(*synced, "sync: saved=2 deleted=0 published=2 left=0");
  const std::vector<std::string> ids = requests(phone.lines({"zone"}));
  ASSERT_EQ(ids.size(), 2u);
  for (const auto& id : ids) ASSERT_EQ(phone.run({"answer", id, "allow"}).status, 0);
  EXPECT_EQ(first->finish().out, allowReply);
  EXPECT_EQ(second->finish().out, allowReply);
}

TEST_F(BridgeWebServicesTest, AForgottenTokenIsANotAuthenticatedLineAndTheBridgeTriesAgainAfterASignIn) {
  service.revokeTokens();
  auto hook = heldHook();
  const auto failed = awaitMessages(hub->home(), [](const std::vector<std::string>& lines) {
    return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
             return line.ends_with("CKErrorDomain 9");
           }) >= 2;
  });
  // Which of the pass's calls meets the forgotten token first depends on timing.
  EXPECT_THAT(failed, ::testing::Contains(::testing::EndsWith(" failed: CKErrorDomain 9")));
  EXPECT_FALSE(savedToken(hub->home()));
  EXPECT_EQ(count(failed, signInAgain), 1);
  const std::string named =
      *AlertSchema::containerIdentifier() + " (" + CloudContainer::webServices({}).environment + ")";
  EXPECT_EQ(velmoCloud(service, hub->home(), {"status"}).out, "Signed out of " + named +
                                                                  " by the cloud: run velmo cloud sign-in again.\n"
                                                                  "Cloud database: web services " +
                                                                  named + "\n");

  // Started again, the bridge stays on the web services and says what to do.
  ASSERT_EQ(bridge->stop().status, 0);
  std::filesystem::remove(hub->home() / "bridge.log");
  bridge = startBridge(hub->home(), hub->port(), environment);
  const auto restarted = awaitMessages(hub->home(), has(signInAgain));
  EXPECT_THAT(restarted, ::testing::Contains("cloud database: web services " + named));

  // Signed in again, the next pass writes the request.
  const ProgramRun signedIn = pasted(service, hub->home(), service.issueToken() + "\n");
  ASSERT_EQ(signedIn.status, 0) << signedIn.err;
  const std::string id = awaitPublished();
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(phone.run({"answer", id, "allow"}).status, 0);
  EXPECT_EQ(hook->finish().out, allowReply);
}

// A service that throttles one request in three, asking for a second's wait each time: every
// answer reaches its hook, and the bridge logs no more than one line for each wait.
struct ThrottledBridgeTest : BridgeWebServicesTest {
  ThrottledBridgeTest() : BridgeWebServicesTest({"--declared-schema", "--throttle-every", "3", "--retry-after", "1"}) {}
};

TEST_F(ThrottledBridgeTest, EveryAnswerArrivesWithNoMoreThanALineForEachWait) {
  std::vector<std::unique_ptr<Program>> hooks;
  for (int i = 0; i < 4; ++i) hooks.push_back(heldHook());
  const std::string prefix = "req." + contents(hub->home() / "mac-id").substr(0, 8) + ".";
  std::string answers;
  phone.await({"zone"}, [&](const std::vector<std::string>& zone) {
    answers.clear();
    for (const auto& line : zone) {
      if (line.starts_with(prefix))
        answers += "answer " + line.substr(prefix.size(), line.find(' ') - prefix.size()) + " allow\n";
    }
    return std::count(answers.begin(), answers.end(), '\n') == 4;
  });
  const ProgramRun answered = phone.run({"lines"}, answers);
  ASSERT_EQ(answered.status, 0) << answered.err;
  for (auto& hook : hooks) EXPECT_EQ(hook->finish().out, allowReply);
  const auto lines = messages(hub->home());
  const auto waits = std::count_if(lines.begin(), lines.end(),
                                   [](const std::string& line) { return line.ends_with("failed: CKErrorDomain 23"); });
  EXPECT_LE(static_cast<std::size_t>(waits), service.stats().at("throttled").size());
}

// Signing out while the bridge runs: the bridge keeps the web services until it starts again,
// and status says so.
TEST_F(BridgeWebServicesTest, ASignOutWhileTheBridgeRunsIsToldApartFromTheNextStart) {
  ASSERT_EQ(velmoCloud(service, hub->home(), {"sign-out"}).status, 0);
  const std::string named =
      *AlertSchema::containerIdentifier() + " (" + CloudContainer::webServices({}).environment + ")";
  const auto fake = atFake(service, hub->home());
  CloudContainer::Environment chosen(fake.begin(), fake.end());
  if (const char* home = std::getenv("HOME")) chosen["HOME"] = home;
  const std::string database = CloudContainer::choose(*AlertSchema::containerIdentifier(), chosen).description;
  ASSERT_THAT(database, ::testing::StartsWith("SQLite file "));
  EXPECT_EQ(velmoCloud(service, hub->home(), {"status"}).out,
            "Not signed in to " + named + ".\nCloud database: web services " + named +
                " for the bridge that runs now; " + database + " once it starts again\n");
  ASSERT_EQ(bridge->stop().status, 0);
  bridge.reset();
  EXPECT_EQ(velmoCloud(service, hub->home(), {"status"}).out,
            "Not signed in to " + named + ".\nCloud database: " + database + "\n");
}

}  // namespace
}  // namespace velmo::testing
