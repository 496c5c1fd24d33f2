#include "cli/cloud/CloudCommands.h"

#include "Platform/Cloud/WebServices/WebServicesClient.h"
#include "Platform/Sockets/SocketOwner.h"
#include "VelmoShared/Cloud/AlertSchema.h"
#include "VelmoShared/Cloud/CloudContainer.h"
#include "VelmoShared/Cloud/WebAuthTokenFile.h"
#include "VelmoShared/Home/FileLock.h"
#include "VelmoShared/Home/PrivateFile.h"
#include "VelmoShared/Home/VelmoEnvironment.h"
#include "cli/cloud/SignIn.h"

#include <nlohmann/json.hpp>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <memory>

namespace velmo::CloudCommands {

const std::string_view usage =
    "Usage:\n"
    "  velmo cloud sign-in                   Sign in to the cloud in the browser, so that the bridge\n"
    "                                        uses your private cloud database.\n"
    "  velmo cloud sign-in --paste           Sign in with the address the browser ended on, or the\n"
    "                                        token: pasted at a prompt that does not show it, or\n"
    "                                        given on standard input.\n"
    "  velmo cloud sign-out                  Forget the sign-in.\n"
    "  velmo cloud status                    Say whether you are signed in, to which account and\n"
    "                                        container.";

const std::string_view pasteArgument =
    "velmo cloud sign-in --paste takes the address or token on standard input or at its prompt, never as an "
    "argument, where every user of this computer can read it. Nothing was sent: sign in again, and paste the new one "
    "at the prompt.";

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How long the sign-in waits for the browser to come back.
constexpr auto browserPatience = 5min;
constexpr std::size_t maxPasted = 16 * 1024;

struct Context {
  EnvironmentMap environment;
  std::string container;
  CloudContainer::WebServices service;
  std::filesystem::path tokenFile;
};

void warn(std::string_view message) { CLI::writeAll(STDERR_FILENO, "velmo: " + std::string(message) + "\n"); }

// The home rules of velmod and the bridge: another user who can write the home, or the folder of
// the sign-in, could put a token of their own account there, or take ours.
void checkFolders(const Context& c) {
  if (const auto why = VelmoEnvironment::homeProblem(VelmoEnvironment::home(c.environment))) {
    CLI::fail(*why, CLI::runtimeError);
  }
  const std::filesystem::path folder = c.tokenFile.parent_path();
  std::error_code missing;
  if (std::filesystem::symlink_status(folder, missing).type() == std::filesystem::file_type::not_found) return;
  if (const auto why = PrivateFile::untrustedPath(folder)) {
    CLI::fail("the folder " + folder.string() + " cannot be used: " + *why, CLI::runtimeError);
  }
}

Context context() {
  Context c{processEnvironment(), AlertSchema::containerIdentifier().value_or(""), {}, {}};
  if (c.container.empty()) CLI::fail("this build has no cloud container", CLI::runtimeError);
  c.service = CloudContainer::webServices(c.environment);
  c.tokenFile = CloudContainer::webAuthTokenFile(c.container, c.environment);
  checkFolders(c);
  // A token file that another user could have put there is ignored: say so.
  PrivateFile::reportIgnoredFiles(warn);
  return c;
}

std::string named(const Context& c) { return c.container + " (" + c.service.environment + ")"; }

std::optional<std::string> savedToken(const Context& c) {
  try {
    return WebAuthTokenFile(c.tokenFile, warn).load();
  } catch (const std::exception& error) {
    CLI::fail("cannot read " + c.tokenFile.string() + ": " + error.what(), CLI::runtimeError);
  }
}

bool signedOutByService(const Context& c) {
  try {
    return WebAuthTokenFile(c.tokenFile).signedOutByService().has_value();
  } catch (const std::exception& error) {
    CLI::fail("cannot read " + WebAuthTokenFile(c.tokenFile).signedOutFile().string() + ": " + error.what(),
              CLI::runtimeError);
  }
}

std::optional<std::string> savedAccount(const Context& c) {
  try {
    return WebAuthTokenFile(c.tokenFile).loadAccount();
  } catch (const std::exception&) {
    return std::nullopt;  // said as not known
  }
}

std::unique_ptr<WebServicesClient> client(const Context& c) {
  try {
    return std::make_unique<WebServicesClient>(WebServicesClient::Options{
        c.service.baseURL, c.container, c.service.environment, c.service.apiToken,
        URLSessionConfiguration{c.service.caFile, URLProxy::fromEnvironment(c.environment)}});
  } catch (const CloudError& error) {
    CLI::fail("cannot reach the cloud: " + error.message(), CLI::runtimeError);
  }
}

// The sign-in page: the service answers a request that needs a user, made without one, with it.
std::string signInAddress(WebServicesClient& service) {
  WebServicesClient::Answer answer;
  try {
    answer = service.exchange("GET", "public", "users/current", std::nullopt, std::nullopt);
  } catch (const CloudError& error) {
    CLI::fail("cannot reach the cloud: " + error.message(), CLI::runtimeError);
  }
  if (answer.failure && answer.failure->code == "AUTHENTICATION_REQUIRED" && answer.failure->redirectURL) {
    return *answer.failure->redirectURL;
  }
  const std::string why = answer.failure ? WebServicesCoding::cloudError(*answer.failure).message() : "no sign-in page";
  CLI::fail("the cloud gave no sign-in page: " + why, CLI::runtimeError);
}

// The terminal as it was before the prompt hid what is typed, for the ending signals to put back.
termios shownInput{};

void showInputAndEnd(int signal) {
  ::tcsetattr(STDIN_FILENO, TCSANOW, &shownInput);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// One line of standard input. On a terminal it is asked for, and what is typed is not shown:
// anyone who sees the screen, or its scroll-back, would have the sign-in.
std::string pastedText() {
  const bool prompt = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &shownInput) == 0;
  if (prompt) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(signal, showInputAndEnd);
    termios hidden = shownInput;
    hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    hidden.c_lflag |= ECHONL;
    if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &hidden) != 0)
      CLI::fail("cannot hide the input on this terminal", CLI::runtimeError);
    CLI::print("Paste the address the browser ended on, or the token (it is not shown): ");
  }
  std::string line;
  char c = 0;
  while (line.size() < maxPasted && ::read(STDIN_FILENO, &c, 1) == 1 && c != '\n') line.push_back(c);
  if (prompt) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &shownInput);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(signal, SIG_DFL);
  }
  return line;
}

// The store held, or the end of the process.
std::unique_ptr<WebAuthTokenStore::Hold> hold(WebAuthTokenFile& tokens) {
  try {
    return tokens.hold();
  } catch (const std::filesystem::filesystem_error& error) {
    const fs::path& where = error.path1().empty() ? tokens.file() : error.path1();
    // The lock's refusal of another user's lock file; it would wait for them otherwise.
    const std::string why = error.code().value() == EPERM ? "it belongs to another user" : error.code().message();
    CLI::fail("cannot lock " + where.string() + ": " + why, CLI::runtimeError);
  }
}

// "Account: ..." of what the sign-in kept; a sign-in that kept nothing says how to see it.
std::string accountLine(const std::optional<std::string>& kept) {
  const auto account = kept ? SignIn::accountOf(*kept) : std::nullopt;
  return "Account: " + account.value_or("not known; sign in again to see it") + "\n";
}

// Checks the token with one call and keeps the one the answer brings, and what it says of the
// account, under the store's hold; the account as accountLine says it.
std::string checkAndSave(const Context& c, WebServicesClient& service, const std::string& token) {
  WebAuthTokenFile tokens(c.tokenFile);
  const auto held = hold(tokens);
  try {
    auto answer = service.exchange("GET", "public", "users/current", token, std::nullopt);
    if (answer.failure) {
      if (answer.failure->code == "AUTHENTICATION_REQUIRED") {
        CLI::fail("the cloud did not take the sign-in; sign in again", CLI::runtimeError);
      }
      CLI::fail("the cloud refused the sign-in: " + WebServicesCoding::cloudError(*answer.failure).message(),
                CLI::runtimeError);
    }
    const auto account =
        SignIn::keptAccount(answer.body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    if (!account) CLI::fail("the cloud's answer names no user; nothing was saved", CLI::runtimeError);
    // Shown, so that a sign-in to an account that is not the user's is seen for what it is. The
    // last sign-in's goes first: a crash in between leaves the account not known, never wrong.
    fs::remove(tokens.accountFile());
    tokens.save(answer.nextToken.value_or(token));
    tokens.saveAccount(*account + "\n");
    return accountLine(account);
  } catch (const CloudError& error) {
    CLI::fail("cannot reach the cloud: " + error.message(), CLI::runtimeError);
  } catch (const std::exception& error) {
    CLI::fail("cannot save the sign-in in " + c.tokenFile.string() + ": " + error.what(), CLI::runtimeError);
  }
}

// SIGTERM, SIGINT and SIGHUP blocked, and taken from a descriptor while the sign-in waits for
// the browser: an end then leaves the port held, rather than free for another user's program.
// Made before any other thread, which inherits the mask.
class EndingSignals {
 public:
  EndingSignals() {
    sigemptyset(&set_);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set_, signal);
    ::sigprocmask(SIG_BLOCK, &set_, nullptr);
    fd_.reset(::signalfd(-1, &set_, SFD_CLOEXEC | SFD_NONBLOCK));
  }
  ~EndingSignals() { release(); }
  EndingSignals(const EndingSignals&) = delete;
  EndingSignals& operator=(const EndingSignals&) = delete;

  int fd() const noexcept { return fd_.get(); }
  // Whether one of them came.
  bool came() const {
    pollfd ready{fd_.get(), POLLIN, 0};
    return fd_ && ::poll(&ready, 1, 0) == 1;
  }
  // They end the process again from here.
  void release() {
    if (!fd_) return;
    fd_.reset();
    ::sigprocmask(SIG_UNBLOCK, &set_, nullptr);
  }

 private:
  sigset_t set_{};
  FileDescriptor fd_;
};

std::string pasteElsewhere() {
  return "Sign in on another device, then run velmo cloud sign-in --paste here with the address the browser ended on.";
}

// The callback's listener, or the end of the process with whose program holds the port.
std::unique_ptr<SignIn::Listener> listenOn(std::uint16_t port) {
  try {
    return std::make_unique<SignIn::Listener>(port);
  } catch (const std::system_error& error) {
    const std::string where = "127.0.0.1:" + std::to_string(port);
    SocketOwner::Verdict holder = SocketOwner::Verdict::unknown;
    if (error.code().value() == EADDRINUSE) {
      if (const auto listeners = SocketOwner::listeners(port)) {
        holder = SocketOwner::judge(*listeners, ::geteuid(), *SocketOwner::Address::parse("127.0.0.1"));
      }
    }
    switch (holder) {
      case SocketOwner::Verdict::another:
        // Whatever the browser brings back there would be theirs.
        CLI::fail("another user's program holds " + where +
                      ", where the sign-in page sends the browser back, and would receive the sign-in. " +
                      pasteElsewhere(),
                  CLI::runtimeError);
      case SocketOwner::Verdict::ours:
        CLI::fail("another program of yours holds " + where +
                      ", where the sign-in page sends the browser back (another velmo cloud sign-in?). End it, or " +
                      pasteElsewhere(),
                  CLI::runtimeError);
      case SocketOwner::Verdict::unknown: break;
    }
    CLI::fail("cannot listen on " + where + " for the sign-in (" + error.code().message() + "). " + pasteElsewhere(),
              CLI::runtimeError);
  }
}

// The token that the browser brings back, or the end of the process, the port held.
std::string browserToken(const Context& c, EndingSignals& ending, std::unique_ptr<WebServicesClient>& service) {
  std::uint16_t port = c.service.signInPort;
  int given = 0;
  if (const auto it = c.environment.find("VELMO_CLOUD_SIGN_IN_PORT");
      it != c.environment.end() && VelmoEnvironment::parsePort(it->second, given)) {
    port = static_cast<std::uint16_t>(given);
  }
  const auto listener = listenOn(port);
  const std::string address = signInAddress(*service);
  CLI::print("Open this address to sign in to the cloud, and tick \"Keep me signed in\":\n" + address + "\n");
  CLI::openOnDesktop(address, c.environment);  // without an opener the address is printed
  CLI::print("Waiting for the browser to come back to 127.0.0.1:" + std::to_string(port) +
             ". If it cannot, run velmo cloud sign-in --paste with the address it ended on.\n");
  auto token = listener->wait(std::chrono::steady_clock::now() + browserPatience, ending.fd());
  if (token) {
    ending.release();
    return std::move(*token);
  }
  const bool stopped = ending.came();
  service.reset();  // and its thread: the holder starts from this thread alone
  const std::string why = stopped ? "the sign-in was stopped" : "the sign-in did not come back in time";
  if (!listener->holdInBackground(SignIn::Listener::expiredHold)) {
    CLI::fail(why + ". Close the sign-in page now: another program could receive it.", CLI::runtimeError);
  }
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(SignIn::Listener::expiredHold).count();
  CLI::fail(why + ". Close the sign-in page. For the next " + std::to_string(minutes) + " minutes 127.0.0.1:" +
                std::to_string(port) + " answers it that the sign-in expired, so that no other program receives it.",
            CLI::runtimeError);
}

[[noreturn]] void signIn(const Options& options) {
  const Context c = context();
  if (c.service.apiToken.empty()) {
    CLI::fail("this build has no API token for the cloud's web services (VELMO_CLOUD_API_TOKEN)", CLI::runtimeError);
  }
  std::optional<EndingSignals> ending;
  if (!options.paste) ending.emplace();
  auto service = client(c);
  std::string token;
  if (options.paste) {
    auto pasted = SignIn::tokenFrom(pastedText());
    if (!pasted) CLI::fail("no sign-in token in what was pasted", CLI::runtimeError);
    token = std::move(*pasted);
  } else {
    token = browserToken(c, *ending, service);
  }
  const std::string account = checkAndSave(c, *service, token);
  CLI::print("Signed in to " + named(c) + ".\n" + account);
  std::exit(0);
}

[[noreturn]] void signOut() {
  const Context c = context();
  // A sign-in the cloud ended still chooses the web services until it is signed out of.
  if (!savedToken(c) && !signedOutByService(c)) {
    CLI::print("Not signed in to " + named(c) + ".\n");
    std::exit(0);
  }
  WebAuthTokenFile tokens(c.tokenFile);
  const auto held = hold(tokens);
  try {
    tokens.remove();
  } catch (const std::exception& error) {
    CLI::fail("cannot remove " + c.tokenFile.string() + ": " + error.what(), CLI::runtimeError);
  }
  CLI::print("Signed out of " + named(c) + ".\n");
  std::exit(0);
}

[[noreturn]] void status() {
  const Context c = context();
  const WebAuthTokenFile tokens(c.tokenFile);
  std::string out;
  if (savedToken(c)) {
    out = "Signed in to " + named(c) + ".\n" + accountLine(savedAccount(c));
  } else if (signedOutByService(c)) {
    out = "Signed out of " + named(c) + " by the cloud: run velmo cloud sign-in again.\n";
  } else {
    out = "Not signed in to " + named(c) + ".\n";
  }
  try {
    const auto choice = CloudContainer::choose(c.container, c.environment);
    std::string database = choice.description;
    // A bridge keeps the database it started with: one running on the web services stays there.
    if (choice.kind != CloudContainer::Choice::Kind::webServices && FileLock::held(tokens.inUseFile())) {
      database = "web services " + named(c) + " for the bridge that runs now; " + database + " once it starts again";
    }
    out += "Cloud database: " + database + "\n";
  } catch (const CloudError&) {
  }
  CLI::print(out);
  std::exit(0);
}

}  // namespace

std::variant<Options, CLI::Failure> parse(std::span<const std::string> arguments) {
  const CLI::Failure failure{std::string(usage), CLI::usageError};
  if (arguments.empty()) return failure;
  Options options;
  const std::string& command = arguments[0];
  const auto rest = arguments.subspan(1);
  if (command == "sign-in") {
    options.command = Options::Command::signIn;
    if (rest.empty()) return options;
    if (rest[0] != "--paste") return failure;
    // Every user of this computer can read a program's arguments.
    if (rest.size() > 1) return CLI::Failure{std::string(pasteArgument), CLI::usageError};
    options.paste = true;
    return options;
  }
  if (!rest.empty()) return failure;
  if (command == "sign-out") {
    options.command = Options::Command::signOut;
    return options;
  }
  if (command == "status") return options;
  return failure;
}

void run(std::span<const std::string> arguments) {
  const Options options = CLI::orFail(parse(arguments));
  switch (options.command) {
    case Options::Command::signIn:
      signIn(options);
    case Options::Command::signOut:
      signOut();
    case Options::Command::status:
      status();
  }
  std::exit(0);
}

}  // namespace velmo::CloudCommands
