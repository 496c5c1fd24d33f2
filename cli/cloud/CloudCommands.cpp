#include "cli/cloud/CloudCommands.h"

#include "cli/cloud/SignIn.h"
#include "Platform/Cloud/WebServices/WebServicesClient.h"
#include "VelmoShared/Cloud/AlertSchema.h"
#include "VelmoShared/Cloud/CloudContainer.h"
#include "VelmoShared/Cloud/WebAuthTokenFile.h"
#include "VelmoShared/Home/FileLock.h"
#include "VelmoShared/Home/VelmoEnvironment.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdlib>
#include <iostream>

namespace velmo::CloudCommands {

const std::string_view usage =
    "Usage:\n"
    "  velmo cloud sign-in                   Sign in to the cloud in the browser, so that the bridge\n"
    "                                        uses your private cloud database.\n"
    "  velmo cloud sign-in --paste [TEXT]    Sign in with the address the browser ended on, or the\n"
    "                                        token (read from standard input without TEXT).\n"
    "  velmo cloud sign-out                  Forget the sign-in.\n"
    "  velmo cloud status                    Say whether you are signed in, and to which container.";

namespace {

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

Context context() {
  Context c{processEnvironment(), AlertSchema::containerIdentifier().value_or(""), {}, {}};
  if (c.container.empty()) CLI::fail("this build has no cloud container", CLI::runtimeError);
  c.service = CloudContainer::webServices(c.environment);
  c.tokenFile = CloudContainer::webAuthTokenFile(c.container, c.environment);
  return c;
}

std::string named(const Context& c) { return c.container + " (" + c.service.environment + ")"; }

std::optional<std::string> savedToken(const Context& c) {
  try {
    return WebAuthTokenFile(c.tokenFile).load();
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

WebServicesClient client(const Context& c) {
  try {
    return WebServicesClient({c.service.baseURL, c.container, c.service.environment, c.service.apiToken,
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

std::string pastedText(const Options& options) {
  if (options.pasted) return *options.pasted;
  if (::isatty(STDIN_FILENO)) CLI::print("Paste the address the browser ended on, or the token: ");
  std::string line;
  char c = 0;
  while (line.size() < maxPasted && ::read(STDIN_FILENO, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

// Checks the token with one call and keeps the one the answer brings, under the store's hold.
void checkAndSave(const Context& c, WebServicesClient& service, const std::string& token) {
  WebAuthTokenFile tokens(c.tokenFile);
  try {
    const auto held = tokens.hold();
    auto answer = service.exchange("GET", "public", "users/current", token, std::nullopt);
    if (answer.failure) {
      if (answer.failure->code == "AUTHENTICATION_REQUIRED") {
        CLI::fail("the cloud did not take the sign-in; sign in again", CLI::runtimeError);
      }
      CLI::fail("the cloud refused the sign-in: " + WebServicesCoding::cloudError(*answer.failure).message(),
                CLI::runtimeError);
    }
    if (!WebServicesCoding::userRecordName(*answer.body)) {
      CLI::fail("the cloud's answer names no user; nothing was saved", CLI::runtimeError);
    }
    tokens.save(answer.nextToken.value_or(token));
  } catch (const CloudError& error) {
    CLI::fail("cannot reach the cloud: " + error.message(), CLI::runtimeError);
  } catch (const std::exception& error) {
    CLI::fail("cannot save the sign-in in " + c.tokenFile.string() + ": " + error.what(), CLI::runtimeError);
  }
}

[[noreturn]] void signIn(const Options& options) {
  const Context c = context();
  if (c.service.apiToken.empty()) {
    CLI::fail("this build has no API token for the cloud's web services (VELMO_CLOUD_API_TOKEN)", CLI::runtimeError);
  }
  WebServicesClient service = client(c);
  std::optional<std::string> token;
  if (options.paste) {
    token = SignIn::tokenFrom(pastedText(options));
    if (!token) CLI::fail("no sign-in token in what was pasted", CLI::runtimeError);
  } else {
    std::uint16_t port = c.service.signInPort;
    int given = 0;
    if (const auto it = c.environment.find("VELMO_CLOUD_SIGN_IN_PORT");
        it != c.environment.end() && VelmoEnvironment::parsePort(it->second, given)) {
      port = static_cast<std::uint16_t>(given);
    }
    std::optional<SignIn::Listener> listener;
    try {
      listener.emplace(port);
    } catch (const std::system_error& error) {
      CLI::fail("cannot listen on 127.0.0.1:" + std::to_string(port) + " for the sign-in (" + error.code().message() +
                    "). Sign in with velmo cloud sign-in --paste instead.",
                CLI::runtimeError);
    }
    const std::string address = signInAddress(service);
    CLI::print("Open this address to sign in to the cloud, and tick \"Keep me signed in\":\n" + address + "\n");
    CLI::openOnDesktop(address, c.environment);  // without an opener the address is printed
    CLI::print("Waiting for the browser to come back to 127.0.0.1:" + std::to_string(port) +
               ". If it cannot, run velmo cloud sign-in --paste with the address it ended on.\n");
    token = listener->wait(std::chrono::steady_clock::now() + browserPatience);
    if (!token) CLI::fail("the sign-in did not come back in time", CLI::runtimeError);
  }
  checkAndSave(c, service, *token);
  CLI::print("Signed in to " + named(c) + ".\n");
  std::exit(0);
}

[[noreturn]] void signOut() {
  const Context c = context();
  // A sign-in the cloud ended still chooses the web services until it is signed out of.
  if (!savedToken(c) && !signedOutByService(c)) {
    CLI::print("Not signed in to " + named(c) + ".\n");
    std::exit(0);
  }
  try {
    WebAuthTokenFile tokens(c.tokenFile);
    const auto held = tokens.hold();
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
    out = "Signed in to " + named(c) + ".\n";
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
    if (rest[0] != "--paste" || rest.size() > 2) return failure;
    options.paste = true;
    if (rest.size() == 2) options.pasted = rest[1];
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
