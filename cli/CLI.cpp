/*
 * Dispatches the velmo command line and holds the input, output and failure helpers its commands
 * can share. run matches the first word and passes on the rest; failures end in fail, which writes
 * one message to standard error and exits. The cloud commands replace this process with a helper
 * program instead of running here.
 */
#include "cli/CLI.h"

#include "cli/HookCommand.h"
#include "cli/ListenCommand.h"
#include "cli/PairingCommands.h"
#include "cli/RequestCommands.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/System/UserAccount.h"
#include "VelmoShared/Home/Token.h"
#include "VelmoShared/Velmo.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

namespace velmo::CLI {

const std::string_view usage =
    "Usage:\n"
    "  velmo hook <agent> [--wait SECONDS]   Forward an agent hook (JSON on stdin) to the hub.\n"
    "  velmo listen claude                   (Claude Code's async Stop hook) Wait for a message\n"
    "                                        sent from the iPhone to this session.\n"
    "  velmo listen codex|cursor             (their Stop hook) Hand over the messages the iPhone\n"
    "                                        queued for this session, if any.\n"
    "  velmo list [--all] [--json]           Show pending requests (--all: every state).\n"
    "  velmo answer <id> allow               Approve a permission request.\n"
    "  velmo answer <id> always              Approve it and save the rule the agent suggested (if any).\n"
    "  velmo answer <id> deny [reason]       Refuse it.\n"
    "  velmo answer <id> say <text>          Answer a question.\n"
    "  velmo watch                           Print events as they happen.\n"
    "  velmo pair [--name TEXT] [--open]     Pair a phone: writes a QR code to scan (--open: show it).\n"
    "  velmo pairings                        List paired phones.\n"
    "  velmo unpair <id>                     Forget a paired phone.";

// Builds the failure without exiting, so the caller decides when to pass it to fail.
Failure unknownOption(std::string_view argument) {
  return {"unknown option " + std::string(argument) + "\n" + std::string(usage), usageError};
}

Failure usageFailure() { return {std::string(usage), usageError}; }

// write may take only part of the bytes: if 4 of 10 go out, the next round sends the other 6. An
// interrupted call is tried again, and any other error gives false, perhaps after part of the
// output.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
    } else if (written < 0 && errno != EINTR) {
      return false;
    }
  }
  return true;
}

// Reads until the end of input or the limit. With a limit of 70000 and full reads, the first asks
// for 65536 bytes and the second for 4464. A read error other than an interruption also ends the
// loop, so the caller gets what came before it and cannot tell it from the end of input.
std::string readAtMost(int fd, std::size_t most) {
  std::string out;
  char buffer[65536];
  while (out.size() < most) {
    const ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, most - out.size()));
    if (got > 0) {
      out.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  return out;
}

// The line is put together first and its write result ignored, as the process is ending anyway.
// std::exit does not destroy the callers' local objects.
void fail(std::string_view message, int code) {
  std::string line = "velmo: ";
  line.append(message).append("\n");
  writeAll(STDERR_FILENO, line);
  std::exit(code);
}

void fail(const Failure& failure) { fail(failure.message, failure.code); }

void print(std::string_view bytes) {
  // The failure goes to standard error, so a closed standard output cannot lead back here.
  if (!writeAll(STDOUT_FILENO, bytes)) fail("cannot write to standard output", runtimeError);
}

HubClient loudClient() {
  const EnvironmentMap environment = processEnvironment();
  const auto home = VelmoEnvironment::home(environment);
  auto token = Token::load(home / Token::fileName);
  // fail does not return, so the token holds a value below.
  if (!token) fail("no token in " + home.string() + ". Is velmod installed and started?", runtimeError);
  return HubClient(std::move(*token), environment);
}

bool openOnDesktop(const std::string& target, const EnvironmentMap& environment) {
  return Workspace(environment).open(target);
}

namespace {

// The cloud commands are velmo-cloud's, in <prefix>/libexec/velmo-dassik: their HTTPS client
// (libcurl, Asio) stays out of velmo, which every hook starts.
[[noreturn]] void runCloud(std::span<const std::string> arguments) {
  // Never a bare name, which execv would look for in the working folder.
  const auto prefix = UserAccount::installPrefix();
  if (!prefix) fail("cannot find velmo's install folder for velmo-cloud", runtimeError);
  const std::filesystem::path helper = *prefix / "libexec" / "velmo-dassik" / "velmo-cloud";
  // The first word is the program name by convention: velmo cloud x becomes velmo-cloud x.
  std::vector<std::string> words{"velmo-cloud"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // These pointers go into the strings of words, so words must not change between here and execv.
  // The list must end in a null pointer.
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  ::execv(helper.c_str(), argv.data());
  // Reached only when execv fails, since on success the helper has taken over this process.
  fail("cannot run " + helper.string() + ": " + std::strerror(errno), runtimeError);
}

}  // namespace

// The matches are separate ifs without a return, so each command must end the process itself: one
// that came back would fall through to the usage failure at the end, as an unknown word does.
void run(std::span<const std::string> arguments) {
  if (arguments.empty()) fail(usageFailure());
  const std::string& command = arguments.front();
  const auto rest = arguments.subspan(1);
  if (command == "hook") HookCommand::run(rest);
  if (command == "listen") ListenCommand::run(rest);
  if (command == "list") RequestCommands::runList(rest);
  if (command == "answer") RequestCommands::runAnswer(rest);
  if (command == "watch") RequestCommands::runWatch();
  if (command == "pair") PairingCommands::runPair(rest);
  if (command == "pairings") PairingCommands::runPairings(rest);
  if (command == "unpair") PairingCommands::runUnpair(rest);
  if (command == "cloud") runCloud(rest);
  if (command == "--version") {
    print(std::string(Velmo::version) + "\n");
    std::exit(0);
  }
  fail(usageFailure());
}

}  // namespace velmo::CLI
