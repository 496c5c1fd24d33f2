// How the sign-in's token comes back: parsed from what the user pastes, or taken by the one-shot
// listener from the browser's request, and from no program of another user.

#include "cli/cloud/CloudCommands.h"
#include "cli/cloud/SignIn.h"
#include "tests/Support/StrangersListener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <future>
#include <string>

namespace velmo {
namespace {

using namespace std::chrono_literals;

TEST(SignIn, APastedAddressOrTokenGivesTheToken) {
  const struct {
    std::string pasted;
    std::optional<std::string> token;
  } cases[] = {
      {"AQAb+/=", "AQAb+/="},
      {"  AQAb+/=\n", "AQAb+/="},
      {"http://127.0.0.1:4752/ckauth?ckWebAuthToken=AQ%2Bb%2F%3D", "AQ+b/="},
      {"http://127.0.0.1:4752/ckauth?x=1&ckWebAuthToken=A+b&y=2", "A+b"},  // a "+" is no space
      {"http://127.0.0.1:4752/ckauth?ckWebAuthToken=Ab#fragment", "Ab"},
      {"http://127.0.0.1:4752/ckauth?xckWebAuthToken=Ab", std::nullopt},
      {"http://127.0.0.1:4752/ckauth", std::nullopt},
      {"http://127.0.0.1:4752/ckauth?ckWebAuthToken=", std::nullopt},
      {"http://127.0.0.1:4752/ckauth?ckWebAuthToken=a%20b", std::nullopt},
      {"two words", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(SignIn::tokenFrom(c.pasted), c.token) << c.pasted;
}

// The account as one line of a terminal, whatever the service's answer holds.
TEST(SignIn, TheAccountIsOneLineOfTheNamesTheServiceGives) {
  const std::string longName(200, 'a');
  const struct {
    std::string answer;
    std::optional<std::string> shown;
  } cases[] = {
      {R"({"userRecordName":"_a1"})", "_a1"},
      {R"({"userRecordName":"_a1","firstName":"Ada","lastName":"Lovelace"})", "Ada Lovelace (_a1)"},
      {R"({"userRecordName":"_a1","firstName":"Ada"})", "Ada (_a1)"},
      {R"({"userRecordName":"_a1","firstName":"  ","lastName":""})", "_a1"},
      // Escapes that would steer the terminal, a line break, a direction override.
      {R"({"userRecordName":"_a1","firstName":"\u001b[31mAda\r\nB","lastName":"\u202eecalevol"})",
       "[31mAda B ecalevol (_a1)"},
      {R"({"userRecordName":"_a1","firstName":")" + longName + R"("})", std::string(79, 'a') + "\u2026 (_a1)"},
      {R"({"userRecordName":"","firstName":"Ada"})", std::nullopt},
      {R"({"userRecordName":7})", std::nullopt},
      {R"({"firstName":"Ada"})", std::nullopt},
      {R"(["_a1"])", std::nullopt},
      {"not JSON", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(SignIn::accountOf(c.answer), c.shown) << c.answer;

  // Only what is shown is kept.
  EXPECT_EQ(SignIn::keptAccount(R"({"userRecordName":"_a1","firstName":"Ada","emailAddress":"a@b","x":{}})"),
            R"({"firstName":"Ada","userRecordName":"_a1"})");
  EXPECT_EQ(SignIn::keptAccount(R"({"firstName":"Ada"})"), std::nullopt);
}

TEST(SignIn, TheCommandLineTakesThreeCommands) {
  using Command = CloudCommands::Options::Command;
  const auto parsed = [](std::vector<std::string> words) { return CloudCommands::parse(words); };
  EXPECT_EQ(std::get<CloudCommands::Options>(parsed({"sign-in"})), (CloudCommands::Options{Command::signIn, false}));
  EXPECT_EQ(std::get<CloudCommands::Options>(parsed({"sign-in", "--paste"})),
            (CloudCommands::Options{Command::signIn, true}));
  EXPECT_EQ(std::get<CloudCommands::Options>(parsed({"sign-out"})).command, Command::signOut);
  EXPECT_EQ(std::get<CloudCommands::Options>(parsed({"status"})).command, Command::status);
  const struct {
    std::vector<std::string> words;
    std::string_view message;
  } refused[] = {
      {{}, CloudCommands::usage},
      {{"sign-in", "t"}, CloudCommands::usage},
      {{"status", "x"}, CloudCommands::usage},
      {{"sign-out", "--paste"}, CloudCommands::usage},
      {{"login"}, CloudCommands::usage},
      // Every local user can read a program's arguments: a token there is never taken.
      {{"sign-in", "--paste", "AQAb+/="}, CloudCommands::pasteArgument},
      {{"sign-in", "--paste", "a", "b"}, CloudCommands::pasteArgument},
  };
  for (const auto& r : refused) {
    const auto result = CloudCommands::parse(r.words);
    const auto* failure = std::get_if<CLI::Failure>(&result);
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, (CLI::Failure{std::string(r.message), CLI::usageError}));
  }
}

// What the browser asks of the callback, by what it says the request is for.
TEST(SignIn, OnlyAPageOfItsOwnAtTheCallbackBringsTheToken) {
  using Kind = SignIn::Callback::Kind;
  const auto head = [](const std::string& line, const std::string& fields = "") {
    return line + "\r\nHost: 127.0.0.1:4752\r\n" + fields + "\r\n";
  };
  const std::string callback = "GET /ckauth?ckWebAuthToken=T%2Bk HTTP/1.1";
  const struct {
    std::string head;
    SignIn::Callback read;
  } cases[] = {
      {head(callback), {Kind::token, "T+k"}},  // an older browser says nothing
      {head(callback, "Sec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: document\r\nSec-Fetch-Site: cross-site\r\n"),
       {Kind::token, "T+k"}},
      {head(callback, "sec-fetch-mode:Navigate\r\n"), {Kind::token, "T+k"}},
      // An <img>, a script, a frame, a fetch of any page.
      {head(callback, "Sec-Fetch-Mode: no-cors\r\nSec-Fetch-Dest: image\r\n"), {Kind::subRequest, ""}},
      {head(callback, "Sec-Fetch-Dest: script\r\n"), {Kind::subRequest, ""}},
      {head(callback, "Sec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: iframe\r\n"), {Kind::subRequest, ""}},
      {head(callback, "Sec-Fetch-Mode: cors\r\n"), {Kind::subRequest, ""}},
      {head(callback, "Sec-Fetch-Dest: document\r\nSec-Fetch-Dest: image\r\n"), {Kind::subRequest, ""}},
      {head("GET /ckauth HTTP/1.1"), {Kind::noToken, ""}},
      {head("GET /ckauth?ckWebAuthToken= HTTP/1.1"), {Kind::noToken, ""}},
      {head("GET /ckauth?ckWebAuthToken=a%20b HTTP/1.1"), {Kind::noToken, ""}},
      {head("GET /favicon.ico HTTP/1.1"), {Kind::elsewhere, ""}},
      {head("GET /ckauthx?ckWebAuthToken=T HTTP/1.1"), {Kind::elsewhere, ""}},
      {head("POST /ckauth?ckWebAuthToken=T HTTP/1.1"), {Kind::elsewhere, ""}},
      {head("GET/ckauth?ckWebAuthToken=T"), {Kind::malformed, ""}},
      {"", {Kind::malformed, ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(SignIn::callbackOf(c.head), c.read) << c.head;
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A connection to the port, or -1.
int connectTo(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = loopback(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  const timeval patience{10, 0};  // a listener that never answers fails the test, not hangs it
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  return fd;
}

// One request over a fresh connection; the answer's status line, empty when the connection
// ended without one.
std::string request(std::uint16_t port, const std::string& head) {
  const int fd = connectTo(port);
  if (fd < 0) return "no connection";
  ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  std::string answer;
  char buffer[4096];
  for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  return answer.substr(0, answer.find("\r\n"));
}

std::string get(std::uint16_t port, const std::string& target, const std::string& fields = "") {
  return request(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + fields + "\r\n");
}

TEST(SignIn, TheListenerTakesTheFirstCallbackWithATokenAndAnswersTheRest) {
  SignIn::Listener listener(0);
  auto browser = std::async(std::launch::async, [port = listener.port()] {
    std::vector<std::string> answers;
    for (const std::string target : {"/favicon.ico", "/ckauth", "/ckauth?ckWebAuthToken="}) {
      answers.push_back(get(port, target));
    }
    answers.push_back(
        get(port, "/ckauth?ckWebAuthToken=Theirs", "Sec-Fetch-Mode: no-cors\r\nSec-Fetch-Dest: image\r\n"));
    answers.push_back(
        get(port, "/ckauth?ckWebAuthToken=T%2Bk", "Sec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: document\r\n"));
    answers.push_back(request(port, "POST /ckauth?ckWebAuthToken=T HTTP/1.1\r\nContent-Length: 0\r\n\r\n"));
    return answers;
  });
  EXPECT_EQ(listener.wait(std::chrono::steady_clock::now() + 10s), "T+k");
  const auto answers = browser.get();
  EXPECT_EQ(answers,
            (std::vector<std::string>{"HTTP/1.1 404 Not Found", "HTTP/1.1 400 Bad Request", "HTTP/1.1 400 Bad Request",
                                      "HTTP/1.1 403 Forbidden", "HTTP/1.1 200 OK", "no connection"}));

  SignIn::Listener quiet(0);
  EXPECT_EQ(quiet.wait(std::chrono::steady_clock::now() + 100ms), std::nullopt);
}

// A browser opens connections it may never use: the callback does not wait behind them, each
// of which would hold it up for the connection's patience, one after the other.
TEST(SignIn, TheListenerServesSeveralConnectionsAtOnce) {
  SignIn::Listener listener(0);
  std::vector<int> idle;
  for (int i = 0; i < 3; ++i) idle.push_back(connectTo(listener.port()));
  auto browser =
      std::async(std::launch::async, [port = listener.port()] { return get(port, "/ckauth?ckWebAuthToken=T"); });
  // Three idle connections served one at a time would take longer than this.
  EXPECT_EQ(listener.wait(std::chrono::steady_clock::now() + 2 * SignIn::Listener::connectionPatience), "T");
  EXPECT_EQ(browser.get(), "HTTP/1.1 200 OK");
  for (const int fd : idle) ::close(fd);
}

// What `run` gives back, run in a process of another user (nobody).
std::string asStranger(const std::function<std::string()>& run) {
  int pipe[2];
  if (::pipe(pipe) != 0) return "pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe[0]);
    if (::setresgid(testing::strangerID, testing::strangerID, testing::strangerID) != 0 ||
        ::setresuid(testing::strangerID, testing::strangerID, testing::strangerID) != 0) {
      ::_exit(1);
    }
    const std::string result = run();
    const bool written = ::write(pipe[1], result.data(), result.size()) == static_cast<ssize_t>(result.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(pipe[1]);
  std::string result;
  char buffer[256];
  for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
    result.append(buffer, static_cast<std::size_t>(got));
  ::close(pipe[0]);
  ::waitpid(child, nullptr, 0);
  return result;
}

// Another user's program could hand over a token of its own account, or hold connections open
// to keep the browser's out: its connections are closed as soon as they are accepted, unread
// and unanswered, however many it opens.
TEST(SignIn, TheListenerClosesAnotherUsersConnectionsUnread) {
  if (const std::string why = testing::withoutStranger(); !why.empty()) GTEST_SKIP() << why;
  SignIn::Listener listener(0);
  const std::uint16_t port = listener.port();
  auto callers = std::async(std::launch::async, [port] {
    const std::string theirs = asStranger([port] {
      // More idle connections than the listener serves at once, kept open.
      for (std::size_t i = 0; i <= SignIn::Listener::maxConnections; ++i) (void)connectTo(port);
      return "[" + get(port, "/ckauth?ckWebAuthToken=Theirs") + "]";
    });
    get(port, "/ckauth?ckWebAuthToken=Ours");
    return theirs;
  });
  EXPECT_EQ(listener.wait(std::chrono::steady_clock::now() + 2 * SignIn::Listener::connectionPatience), "Ours");
  EXPECT_EQ(callers.get(), "[]");
}

// Whether another user's program can bind the port, or take it over as a later sign-in would:
// "bound", "taken over", or "neither".
std::string strangerOn(std::uint16_t port) {
  return asStranger([port] {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in address = loopback(port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return std::string("bound");
    // Asked for as a later sign-in asks, and without its check of who hands it over.
    const int asker = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un name{};
    name.sun_family = AF_UNIX;
    const std::string abstract = "velmo-dassik/sign-in/" + std::to_string(port);
    std::memcpy(name.sun_path + 1, abstract.data(), abstract.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + abstract.size());
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const timeval patience{5, 0};
    ::setsockopt(asker, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    if (::connect(asker, reinterpret_cast<const sockaddr*>(&name), length) == 0 && ::recvmsg(asker, &message, 0) > 0 &&
        CMSG_FIRSTHDR(&message) != nullptr) {
      (void)!::send(asker, "t", 1, MSG_NOSIGNAL);
      return std::string("taken over");
    }
    return std::string("neither");
  });
}

// A sign-in that ended while its page may still be open keeps the port: every callback hears
// that the sign-in expired, no token is taken, and no other user can have the port, by binding
// it or by asking for it. The next sign-in of this user takes it over, with no moment between
// when the port is free, and is the one the browser reaches.
TEST(SignIn, AnEndedSignInHoldsThePortUntilTheNextOneTakesItOver) {
  SignIn::Listener ended(0);
  const std::uint16_t port = ended.port();
  ASSERT_EQ(ended.wait(std::chrono::steady_clock::now() + 10ms), std::nullopt);
  auto held = std::async(std::launch::async, [&] { return ended.holdExpired(std::chrono::steady_clock::now() + 60s); });

  EXPECT_EQ(get(port, "/ckauth?ckWebAuthToken=Late"), "HTTP/1.1 410 Gone");
  EXPECT_EQ(get(port, "/ckauth?ckWebAuthToken=Late", "Sec-Fetch-Dest: image\r\n"), "HTTP/1.1 410 Gone");
  EXPECT_EQ(get(port, "/favicon.ico"), "HTTP/1.1 404 Not Found");
  if (testing::withoutStranger().empty()) {
    EXPECT_EQ(strangerOn(port), "neither");
  } else {
    GTEST_LOG_(INFO) << testing::withoutStranger() << ": another user's tries are skipped";
  }

  SignIn::Listener next(port);
  EXPECT_EQ(held.get(), true);
  EXPECT_EQ(next.port(), port);
  auto browser = std::async(std::launch::async, [port] { return get(port, "/ckauth?ckWebAuthToken=T"); });
  EXPECT_EQ(next.wait(std::chrono::steady_clock::now() + 10s), "T");
  EXPECT_EQ(browser.get(), "HTTP/1.1 200 OK");

  // Its time up, a hold lets the port go.
  SignIn::Listener brief(0);
  EXPECT_EQ(brief.holdExpired(std::chrono::steady_clock::now() + 10ms), false);
}

}  // namespace
}  // namespace velmo
