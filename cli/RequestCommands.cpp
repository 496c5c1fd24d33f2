/*
 * Turns the command arguments into plain values, sends the hub one request or opens its event
 * stream, and turns what comes back into printed text or a Failure. The parse, decode and format
 * functions do no input or output and return their failures, while the three run functions talk to
 * the hub, print and end the process. Each run function opens its client only after its arguments
 * have parsed, and a transport error at any point is worded by the same function.
 */
#include "cli/RequestCommands.h"

#include "cli/Describe.h"

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace velmo::RequestCommands {
namespace {

using CLI::Failure;

constexpr std::string_view dataPrefix = "data: ";

// Compares ranges rather than calling isalpha, so the locale has no say. Empty text, digits, '/',
// '?' and '%' all fail, which parseAnswer relies on for ids.
bool isASCIILetters(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

Failure runtime(std::string message) { return {std::move(message), CLI::runtimeError}; }
Failure usage(std::string message) { return {std::move(message), CLI::usageError}; }

// An id that names no request: what to do next, since the usual cause is a list that showed
// nothing (the hub left the question to the agent's own prompt) or an id mistyped.
std::string noPendingRequest(std::string_view id) {
  // An empty id is shown as '' so that the message still has something where the id belongs.
  return std::string(id.empty() ? "''" : id) + " (no pending request has that id; velmo list shows them)";
}

}  // namespace

Failure unreachable(const HubClient& client, const TransportError& error) {
  if (error.kind() == TransportError::Kind::notOurHub) return runtime(error.what());
  return runtime("the hub is not reachable on " + client.baseAddress());
}

std::variant<ListOptions, Failure> parseList(std::span<const std::string> arguments) {
  ListOptions options;
  for (const auto& argument : arguments) {
    if (argument == "--all") {
      options.all = true;
    } else if (argument == "--json") {
      options.json = true;
    } else {
      // The first argument that is neither option ends the parse, while repeating a known one
      // changes nothing.
      return CLI::unknownOption(argument);
    }
  }
  return options;
}

std::string listPath(const ListOptions& options) {
  return options.all ? "/v1/requests" : "/v1/requests?state=pending";
}

// All or nothing: one item that fromJSON rejects discards the whole list. An empty array is a
// valid list of no requests, not nullopt.
std::optional<std::vector<VelmoRequest>> decodeList(std::string_view body) {
  const auto value = VelmoJSON::tryParse(body);
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<VelmoRequest> requests;
  requests.reserve(value->size());
  try {
    for (const auto& item : *value) requests.push_back(VelmoRequest::fromJSON(item));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return requests;
}

std::variant<Answer, Failure> parseAnswer(std::span<const std::string> arguments) {
  if (arguments.size() < 2) return CLI::usageFailure();
  Answer result{arguments[0], {}};
  const std::string& verb = arguments[1];
  std::string text;
  for (std::size_t i = 2; i < arguments.size(); ++i) {
    // Words the shell split are joined again by single spaces: `say use the tests` gives "use the
    // tests", with no space before the first word at index 2.
    if (i > 2) text += ' ';
    text += arguments[i];
  }
  if (verb == "allow" || verb == "always") {
    if (!text.empty()) return usage(verb + " takes no text");
    result.answer.decision = verb == "allow" ? VelmoAnswer::Decision::allow : VelmoAnswer::Decision::allowAlways;
  } else if (verb == "deny") {
    result.answer.decision = VelmoAnswer::Decision::deny;
    // A denial without words leaves the text unset instead of setting it to an empty string.
    if (!text.empty()) result.answer.text = text;
  } else if (verb == "say") {
    if (text.empty()) return usage("say needs a text");
    result.answer.text = text;
  } else {
    return CLI::usageFailure();
  }
  // Checked last, so a wrong verb or misplaced text is reported before a bad id: `12 maybe` gets
  // the usage, `12 allow` gets "invalid id 12".
  if (!isASCIILetters(result.id)) return usage("invalid id " + noPendingRequest(result.id));
  return result;
}

std::optional<Failure> answerFailure(int status, std::string_view id) {
  const std::string request(id);
  switch (status) {
    case 200:
      return std::nullopt;
    case 400:
      return runtime("this kind of answer does not fit request " + request);
    case 404: return runtime("no request " + noPendingRequest(request));
    case 409:
      return runtime("request " + request + " is already answered or expired");
    default:
      return runtime("the hub answered " + std::to_string(status));
  }
}

std::optional<std::string> watchLine(std::string_view line) {
  if (!line.starts_with(dataPrefix)) return std::nullopt;
  const auto value = VelmoJSON::tryParse(line.substr(dataPrefix.size()));
  if (!value || !value->is_object()) return std::nullopt;
  // An event with a missing type or an unreadable request is skipped, so one bad event does not
  // end the watch.
  try {
    const std::string type = VelmoJSON::requiredString(*value, "type");
    const auto* request = VelmoJSON::member(*value, "request");
    if (!request) return std::nullopt;
    // The type is text from the hub on its way to a terminal, so it is made terminal-safe first.
    return CLI::terminalSafe(type) + "  " + CLI::describe(VelmoRequest::fromJSON(*request));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void runList(std::span<const std::string> arguments) {
  const ListOptions options = CLI::orFail(parseList(arguments));
  const HubClient client = CLI::loudClient();
  HubClient::Response response;
  try {
    response = client.send("GET", listPath(options), std::nullopt, requestTimeoutSeconds);
  } catch (const TransportError& error) {
    CLI::fail(unreachable(client, error));
  }
  // The body is decoded only for a 200. A 200 whose body is no request list takes the same failure
  // path as any other status.
  const auto requests = response.status == 200 ? decodeList(response.body) : std::nullopt;
  if (!requests) CLI::fail(runtime("the hub answered " + std::to_string(response.status)));
  std::string out;
  if (options.json) {
    // The hub's own body is printed, not a re-encoding of the decoded requests, but only after it
    // has decoded.
    out = response.body + "\n";
  } else {
    for (const auto& request : *requests) out += CLI::describe(request) + "\n";
  }
  CLI::print(out);
  std::exit(0);
}

void runAnswer(std::span<const std::string> arguments) {
  const Answer answer = CLI::orFail(parseAnswer(arguments));
  std::string body;
  try {
    // Encoded before the client exists, so an answer that cannot be encoded ends here with nothing
    // sent.
    body = VelmoJSON::encode(answer.answer.toJSON());
  } catch (const std::exception&) {
    CLI::fail(runtime("cannot encode the answer"));
  }
  const HubClient client = CLI::loudClient();
  int status = -1;
  try {
    // The id enters the path unescaped, which holds only because parseAnswer lets through nothing
    // but ASCII letters.
    status = client.send("POST", "/v1/requests/" + answer.id + "/answer", body, requestTimeoutSeconds).status;
  } catch (const TransportError& error) {
    CLI::fail(unreachable(client, error));
  }
  if (const auto failure = answerFailure(status, answer.id)) CLI::fail(*failure);
  std::exit(0);
}

void runWatch() {
  const HubClient client = CLI::loudClient();
  // Optional so that the stream can be opened inside the try and still be read after it.
  std::optional<HubClient::LineStream> stream;
  try {
    stream.emplace(client.stream("/v1/events", watchIdleTimeout));
  } catch (const TransportError& error) {
    CLI::fail(unreachable(client, error));
  }
  if (stream->status() != 200) CLI::fail(runtime("the hub refused the event stream"));
  try {
    while (const auto line = stream->nextLine()) {
      if (const auto printed = watchLine(*line)) CLI::print(*printed + "\n");
    }
  } catch (const TransportError& error) {
    CLI::fail(unreachable(client, error));
  }
  // Reached when nextLine yields nothing more. A watch has no successful end, so even an orderly
  // close by the hub is a failure.
  CLI::fail(runtime("the hub closed the event stream"));
}

}  // namespace velmo::RequestCommands
