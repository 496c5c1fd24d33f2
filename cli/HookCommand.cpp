/*
 * Carries one hook from standard input to the hub and prints the answer. The order is fixed: parse
 * the arguments, read the input, stop if an adapter claims the hook is run for another agent,
 * adjust the JSON, ask the hub. The adjusted JSON serves twice, as the request body and as the
 * source of the answer when the hub gives none.
 */
#include "cli/HookCommand.h"

#include "cli/CLI.h"
#include "cli/HubClient.h"
#include "VelmoCore/Adapters/Adapters.h"
#include "VelmoCore/Adapters/AgentRegistry.h"
#include "VelmoCore/Adapters/AntigravityAdapter.h"
#include "VelmoShared/Home/Token.h"
#include "VelmoShared/Text/ASCII.h"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>

namespace velmo::HookCommand {
namespace {

bool isAgentCharacter(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'; }
bool isASCIILetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isEventName(std::string_view name) {
  return !name.empty() && name.size() <= maxEventNameLength && std::all_of(name.begin(), name.end(), isASCIILetter);
}

// The name goes into the request path as it is, without percent-encoding, so a slash, a question
// mark or a space must not get through here.
bool isAgentName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), isAgentCharacter);
}

}  // namespace

std::optional<Options> parse(std::span<const std::string> arguments) {
  Options options;
  bool haveAgent = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--wait" || argument == "--event") {
      if (i + 1 == arguments.size()) return std::nullopt;
      const std::string& value = arguments[++i];
      if (argument == "--wait") {
        const auto wait = Text::integer<std::int64_t>(value);
        // Zero, negative and unreadable numbers refuse the whole command instead of falling back
        // to the default. When an option is repeated, the last value counts.
        if (!wait || *wait < 1) return std::nullopt;
        options.wait = *wait;
      } else {
        if (!isEventName(value)) return std::nullopt;
        options.event = value;
      }
    } else if (argument.starts_with('-') || haveAgent || !isAgentName(argument)) {
      return std::nullopt;
    } else {
      options.agent = argument;
      haveAgent = true;
    }
  }
  if (!haveAgent) return std::nullopt;
  return options;
}

bool skips(std::string_view agent, const EnvironmentMap& environment, std::string_view hookJSON) {
  const auto rows = Adapters::agents();
  // Some rows have no such check, so the function is tested for being set before it is called.
  return std::any_of(rows.begin(), rows.end(), [&](const Adapters::Agent& row) {
    return row.runsHookOf && row.runsHookOf(agent, environment, hookJSON);
  });
}

std::string adjusted(const Options& options, const EnvironmentMap& environment, std::string hookJSON) {
  // The event name goes in first, so the agent's own preparation sees the JSON with it. An agent
  // without a row or a preparation step keeps the JSON as it is.
  if (options.event) hookJSON = AntigravityAdapter::withEventName(*options.event, hookJSON);
  if (const Adapters::Agent* row = Adapters::agent(options.agent); row && row->prepareHook) {
    hookJSON = row->prepareHook(environment, hookJSON);
  }
  return hookJSON;
}

std::string hookPath(const Options& options) {
  return "/v1/hooks/" + options.agent + "?wait=" + std::to_string(options.wait);
}

// The default wait of 120 gives 135 seconds, so a hub that answers at the very end of its wait is
// still heard.
double postTimeout(const Options& options) {
  // In floating point, so no wait overflows; the client caps the whole exchange anyway.
  return static_cast<double>(options.wait) + static_cast<double>(replyMarginSeconds);
}

namespace {

// What to print: the reply the hub gives the hook, or the pass-through answer without one.
std::optional<std::string> output(const Options& options, const EnvironmentMap& environment,
                                  const std::string& hookJSON) {
  const auto noReply = [&] { return Adapters::hookOutput(options.agent, hookJSON, std::nullopt); };
  auto token = Token::load(VelmoEnvironment::home(environment) / Token::fileName);
  if (!token) return noReply();
  const HubClient client(std::move(*token), environment);
  try {
    // A short question first: a hub that hangs costs the agent about one second here, not the
    // whole wait of the post below. The health request sends no hook data.
    if (client.send("GET", "/health", std::nullopt, healthTimeoutSeconds, maxReplyBytes).status != 200) {
      return noReply();
    }
    const auto reply = client.send("POST", hookPath(options), hookJSON, postTimeout(options), maxReplyBytes);
    if (reply.status != 200) return noReply();
    return Adapters::hookOutput(options.agent, hookJSON, std::string_view(reply.body));
  } catch (const TransportError&) {
    return noReply();
  }
}

}  // namespace

void run(std::span<const std::string> arguments) {
  // Nothing may break the agent: any fault below ends quietly with exit 0, also an agent that
  // stopped reading the reply.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    const auto options = parse(arguments);
    if (!options) std::exit(0);
    // The extra byte tells a hook of exactly the limit, which is posted, from a longer one, which
    // is cut here and must not be.
    std::string input = CLI::readAtMost(STDIN_FILENO, maxInputBytes + 1);
    const EnvironmentMap environment = processEnvironment();
    // This comes before the size test, so a skipped hook prints nothing even when it is too long.
    // The input may therefore be cut off when the adapters look at it.
    if (skips(options->agent, environment, input)) std::exit(0);
    if (input.size() > maxInputBytes) {
      const auto passThrough = Adapters::hookOutput(options->agent, input, std::nullopt);
      if (passThrough) CLI::writeAll(STDOUT_FILENO, *passThrough);
      std::exit(0);
    }
    const std::string hookJSON = adjusted(*options, environment, std::move(input));
    const auto printed = output(*options, environment, hookJSON);
    if (printed) CLI::writeAll(STDOUT_FILENO, *printed);
  } catch (...) {
    // Hooks fail open: whatever went wrong, the agent goes on with its own prompt.
  }
  std::exit(0);
}

}  // namespace velmo::HookCommand
