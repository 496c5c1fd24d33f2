/*
 * Answers one JSON-RPC message per POST. route() takes the client name from the query and calls
 * handle(), which parses the message, settles its id, picks the method and has reply() encode the
 * Outcome. Tool calls go on through callTool() to askUser(), which creates a request and suspends
 * until an answer or the timeout, or to notifyUser(), which records a notice and returns at once.
 * Bad input becomes a failure Outcome, and exceptions become a fixed internal-error text. The
 * request store is the only state shared between messages.
 */
#include "hub/McpEndpoint.h"

#include "hub/HubLimits.h"
#include "hub/JSONResponse.h"
#include "VelmoCore/RequestStore/RequestStore.h"
#include "VelmoShared/Velmo.h"
#include "VelmoShared/Coding/VelmoJSON.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <variant>
#include <vector>

namespace velmo::MCP {
namespace {

using json = nlohmann::json;
namespace J = VelmoJSON;

// The id of a message, echoed in the form it came in: a text, an integer (a number without a
// fraction, below 9e15 in magnitude) or any other number.
using RequestID = std::variant<std::string, std::int64_t, double>;

// Below 2^53, so each whole number under the limit is also exact as a double. The limit itself is
// excluded: an id of 9000000000000000 is kept as a double.
constexpr std::int64_t largestIntegerID = 9'000'000'000'000'000;

namespace ErrorCode {
constexpr int parse = -32700;
constexpr int invalidRequest = -32600;
constexpr int methodNotFound = -32601;
constexpr int invalidParams = -32602;
}  // namespace ErrorCode

// What a message gets back: a result, or a JSON-RPC error.
struct Outcome {
  // Null when error is set. reply() looks at error alone to choose which member to send.
  json result;
  std::optional<std::pair<int, std::string>> error;

  static Outcome success(json result) { return Outcome{std::move(result), std::nullopt}; }
  static Outcome failure(int code, std::string message) { return Outcome{nullptr, std::pair{code, std::move(message)}}; }
};

// Ready-made text, because it is sent when building or encoding a reply has already failed. Its id
// is null, so the client cannot match it to a request by id.
constexpr std::string_view internalError =
    R"({"jsonrpc":"2.0","id":null,"error":{"code":-32603,"message":"Internal error"}})";

// None means the message is a notification. A null id is neither text nor number, so it counts as
// none too.
std::optional<RequestID> requestID(const json& message) {
  const json* id = J::member(message, "id");
  if (!id) return std::nullopt;
  if (id->is_string()) return id->get<std::string>();
  if (!id->is_number()) return std::nullopt;  // a boolean, object or array: no id
  if (const std::optional<std::int64_t> whole = J::asInt(*id);
      whole && *whole > -largestIntegerID && *whole < largestIntegerID) {
    return *whole;
  }
  // Reached only for numbers, which the unchecked dereference relies on: fractions such as 1.5 and
  // whole numbers outside the limit.
  return *J::asDouble(*id);
}

json idJSON(const std::optional<RequestID>& id) {
  if (!id) return nullptr;
  return std::visit([](const auto& value) { return json(value); }, *id);
}

// Catches its own exceptions, so handle() can call it outside its try block.
std::string reply(const std::optional<RequestID>& id, const Outcome& outcome) {
  try {
    json out = json::object();
    out["id"] = idJSON(id);
    out["jsonrpc"] = "2.0";
    if (outcome.error) {
      out["error"] = json{{"code", outcome.error->first}, {"message", outcome.error->second}};
    } else {
      out["result"] = outcome.result;
    }
    return J::encode(out);
  } catch (const std::exception&) {
    return std::string(internalError);
  }
}

// isError is false for each text sent through here, including the one for a question nobody
// answered. Bad arguments go out as JSON-RPC errors instead.
json toolResult(std::string text) {
  return json{{"content", json::array({json{{"type", "text"}, {"text", std::move(text)}}})}, {"isError", false}};
}

// The member as a text of at least one character (white space counts), else none.
std::optional<std::string> nonEmptyText(const json& object, std::string_view key) {
  const json* value = J::member(object, key);
  if (!value || !value->is_string() || value->get_ref<const std::string&>().empty()) return std::nullopt;
  return value->get<std::string>();
}

// A missing member or one of another type reads as an empty object, so the later checks for
// required fields report the problem. With an array as params, tools/call answers "Missing tool
// name".
json objectOrEmpty(const json& object, std::string_view key) {
  const json* value = J::member(object, key);
  return value && value->is_object() ? *value : json::object();
}

// An unsupported version is no error: "2024-11-05" is echoed, while "2023-01-01" or no version at
// all gets the latest one.
json initializeResult(const json& params) {
  std::string version(latestProtocolVersion);
  if (const std::optional<std::string> asked = J::stringValue(params, "protocolVersion");
      asked && std::ranges::find(supportedProtocolVersions, *asked) != supportedProtocolVersions.end()) {
    version = *asked;
  }
  return json{{"protocolVersion", version},
              {"capabilities", {{"tools", json::object()}}},
              {"serverInfo", {{"name", "velmo"}, {"version", std::string(Velmo::version)}}}};
}

// The single timeout computed here bounds the stored request, the wait and the text of the late
// reply, so the three always agree.
boost::asio::awaitable<Outcome> askUser(const json& arguments, RequestStore& store, std::string agent) {
  const std::optional<std::string> question = nonEmptyText(arguments, "question");
  if (!question) co_return Outcome::failure(ErrorCode::invalidParams, "ask_user requires a non-empty 'question'");
  std::vector<std::string> options;
  if (const json* given = J::member(arguments, "options"); given && given->is_array()) {
    // Entries that are not texts are dropped without an error: ["yes", 3, "no"] offers "yes" and
    // "no".
    for (const json& option : *given) {
      if (option.is_string()) options.push_back(option.get<std::string>());
    }
  }
  const std::chrono::milliseconds timeout = askTimeout(J::member(arguments, "timeout_seconds"));

  const VelmoRequest request = store.create(
      std::move(agent),
      HookPayload{.title = *question, .kind = VelmoRequest::Kind::question, .options = std::move(options)}, timeout);
  // The coroutine is suspended here, and the HTTP reply with it, for up to an hour at the longest
  // timeout.
  const std::optional<VelmoAnswer> answer = co_await store.waitForAnswer(request.id, timeout);
  // An answer without text, or with an empty one, is reported in the same words as a timeout.
  if (answer && answer->text && !answer->text->empty()) co_return Outcome::success(toolResult(*answer->text));
  co_return Outcome::success(toolResult(noAnswerText(timeout)));
}

// The notice text goes into the detail under a title, whereas askUser() puts its question in the
// title. An empty title counts as missing and becomes "Notice".
Outcome notifyUser(const json& arguments, RequestStore& store, std::string agent) {
  const std::optional<std::string> message = nonEmptyText(arguments, "message");
  if (!message) return Outcome::failure(ErrorCode::invalidParams, "notify_user requires a non-empty 'message'");
  const std::string title = nonEmptyText(arguments, "title").value_or("Notice");
  store.notify(std::move(agent), HookPayload{.title = title, .detail = *message});
  return Outcome::success(toolResult("Notification recorded"));
}

// An unknown tool is an error in the parameters, not an unknown method, since tools/call itself
// exists.
boost::asio::awaitable<Outcome> callTool(const json& params, RequestStore& store, const std::string& clientName) {
  const std::optional<std::string> name = J::stringValue(params, "name");
  if (!name) co_return Outcome::failure(ErrorCode::invalidParams, "Missing tool name");
  const json arguments = objectOrEmpty(params, "arguments");
  std::string agent = "mcp:" + clientName;
  if (*name == "ask_user") co_return co_await askUser(arguments, store, std::move(agent));
  if (*name == "notify_user") co_return notifyUser(arguments, store, std::move(agent));
  co_return Outcome::failure(ErrorCode::invalidParams, "Unknown tool: " + *name);
}

json property(std::string_view type, std::string_view description) {
  return json{{"type", type}, {"description", description}};
}

}  // namespace

// The numbers in the timeout schema repeat defaultAskTimeout and maxAskTimeout by hand, so a
// change to either constant must be made here too. The schema only informs the client:
// askTimeout() brings 5000 down to 3600 rather than refusing it.
json toolDescriptions() {
  json timeout = property("number", "How long to wait for a reply. Default 120.");
  timeout["minimum"] = 1;
  timeout["maximum"] = 3600;
  json options = property("array", "Optional choices to offer.");
  options["items"] = json{{"type", "string"}};
  return json::array({
      json{{"name", "ask_user"},
           {"description",
            "Ask the user a question on their phone and wait for the reply. Returns the reply text, or 'No answer "
            "within N s' if they do not respond in time."},
           {"inputSchema",
            {{"type", "object"},
             {"properties",
              {{"question", property("string", "The question to ask.")},
               {"options", options},
               {"timeout_seconds", timeout}}},
             {"required", json::array({"question"})}}}},
      json{{"name", "notify_user"},
           {"description", "Send the user a one-way message on their phone. Does not wait for a reply."},
           {"inputSchema",
            {{"type", "object"},
             {"properties",
              {{"message", property("string", "The message to show.")},
               {"title", property("string", "Optional short title.")}}},
             {"required", json::array({"message"})}}}},
  });
}

// Held to the range first, then cut: 0.2 becomes 1000 ms, 1.2345 becomes 1234 ms and 5000 becomes
// 3600000 ms.
std::chrono::milliseconds askTimeout(const json* timeoutSeconds) {
  const std::optional<double> seconds = timeoutSeconds ? J::asDouble(*timeoutSeconds) : std::nullopt;
  // Must come before the clamp: NaN would pass through it, and converting NaN to an integer is
  // undefined. Infinity gives the default, not the maximum.
  if (!seconds || !std::isfinite(*seconds)) return defaultAskTimeout;
  const double held = std::clamp(*seconds, 1.0, static_cast<double>(maxAskTimeout.count()));
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::floor(held * 1000)));
}

std::string noAnswerText(std::chrono::milliseconds timeout) {
  const std::int64_t ms = timeout.count();
  std::string seconds = std::to_string(ms / 1000);
  if (const std::int64_t fraction = ms % 1000; fraction != 0) {
    // Adding 1000 keeps the leading zeros: for 2050 ms the fraction 50 becomes "1050", then "050",
    // then "05", giving "2.05". The fraction is not zero, so the loop that strips zeros always
    // meets another digit.
    std::string digits = std::to_string(1000 + fraction).substr(1);
    while (digits.back() == '0') digits.pop_back();
    seconds += "." + digits;
  }
  return "No answer within " + seconds + " s";
}

boost::asio::awaitable<std::optional<std::string>> handle(std::string jsonrpc, RequestStore& store,
                                                          std::string clientName) {
  // A timeout past the range of a double is infinite, and so the default, not a parse error.
  const std::optional<json> message = J::tryParseAllowingInfinity(jsonrpc);
  if (!message) co_return reply(std::nullopt, Outcome::failure(ErrorCode::parse, "Parse error"));
  // An array is not an object, so a batch of messages is refused whole as an invalid request.
  const std::optional<std::string> method = message->is_object() ? J::stringValue(*message, "method") : std::nullopt;
  if (!method) co_return reply(std::nullopt, Outcome::failure(ErrorCode::invalidRequest, "Invalid request"));
  // Settled before any method runs, so a tools/call without an id creates nothing in the store.
  // The two errors above are answered with a null id, even if the message carried one.
  const std::optional<RequestID> id = requestID(*message);
  // A notification: nothing is done and nothing is answered.
  if (!id) co_return std::nullopt;
  const json params = objectOrEmpty(*message, "params");

  Outcome outcome;
  // Covers the awaited tool call as well, so an exception thrown after the wait still ends in a
  // reply.
  try {
    if (*method == "initialize") {
      outcome = Outcome::success(initializeResult(params));
    } else if (*method == "ping") {
      outcome = Outcome::success(json::object());
    } else if (*method == "tools/list") {
      outcome = Outcome::success(json{{"tools", toolDescriptions()}});
    } else if (*method == "tools/call") {
      outcome = co_await callTool(params, store, clientName);
    } else {
      outcome = Outcome::failure(ErrorCode::methodNotFound, "Method not found: " + *method);
    }
  } catch (const std::exception&) {
    co_return std::string(internalError);
  }
  co_return reply(id, outcome);
}

boost::asio::awaitable<HTTP::Response> route(const HTTP::Request& request, RequestStore& store) {
  // Without the query value, requests carry the agent "mcp:unknown". The name is cut to the
  // session limit before the prefix is added.
  std::string clientName =
      VelmoRequest::bounded(request.queryValue("client").value_or("unknown"), VelmoRequest::maxSessionBytes);
  const std::optional<std::string> answer = co_await handle(request.body, store, std::move(clientName));
  if (!answer) co_return HTTP::Response(202);
  // JSON-RPC errors also travel with status 200. The qualified name is needed because plain json
  // means the nlohmann type here.
  co_return velmo::json(*answer, 200);
}

// The refusal is the hub's plain error body rather than a JSON-RPC one, as no message has been
// read yet.
HTTP::BodyLimit bodyLimit() {
  return HTTP::BodyLimit{HubLimits::maxBodyBytes,
                         [](const HTTP::Request&) { return errorReply("body_too_large", 413); }};
}

}  // namespace velmo::MCP
