#pragma once
// `velmo list`, `velmo answer` and `velmo watch`: the hub's approval requests at a terminal.
// They are loud: every failure goes through CLI::fail with exit 1 (runtime) or 2 (usage), and
// usage errors are found before the token is read.

#include "cli/CLI.h"
#include "VelmoShared/Requests/VelmoRequest.h"

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace velmo::RequestCommands {

inline constexpr double requestTimeoutSeconds = 5;
// The event stream sends a comment every 15 seconds; only silence this long ends a watch.
inline constexpr std::chrono::seconds watchIdleTimeout{3600};

struct ListOptions {
  bool all = false;
  bool json = false;
  bool operator==(const ListOptions&) const = default;
};

struct Answer {
  std::string id;
  VelmoAnswer answer;
  bool operator==(const Answer&) const = default;
};

std::variant<ListOptions, CLI::Failure> parseList(std::span<const std::string> arguments);
// "/v1/requests", or "/v1/requests?state=pending" unless every state is asked for.
std::string listPath(const ListOptions& options);
// The requests of a list reply in the hub's order; nullopt unless it is a JSON array of requests.
std::optional<std::vector<VelmoRequest>> decodeList(std::string_view body);

std::variant<Answer, CLI::Failure> parseAnswer(std::span<const std::string> arguments);
// The failure for the hub's status to an answer; nullopt for 200.
std::optional<CLI::Failure> answerFailure(int status, std::string_view id);

// The printed line of one event-stream line: the event type, two spaces and the request's
// description, for a "data: " line whose JSON holds a "type" and a "request"; else nullopt.
std::optional<std::string> watchLine(std::string_view line);

// "the hub is not reachable on <address>", or, when what listens there is not known to be the
// user's own, the error's own words.
CLI::Failure unreachable(const HubClient& client, const TransportError& error);

[[noreturn]] void runList(std::span<const std::string> arguments);
[[noreturn]] void runAnswer(std::span<const std::string> arguments);
[[noreturn]] void runWatch();

}  // namespace velmo::RequestCommands
