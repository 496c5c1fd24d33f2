#pragma once
// The command-line listener's half of the listen protocol: its limits, the poll length setting,
// the text that hands a phone message to the agent, and what to do after each answer of the hub.
// The wake-up text is also what the conversation hooks recognise, so that a prompt that only
// carries a phone message is not recorded a second time.

#include "VelmoShared/Home/VelmoEnvironment.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmo::ListenWake {

// The time limit the agent setup gives the listen hook.
inline constexpr std::int64_t hookTimeoutSeconds = 86'400;
// The longest a listen run waits in all, 300 s below the hook's limit; also the hub's default
// and longest wait.
inline constexpr std::int64_t maxWaitSeconds = 86'100;
// Default and longest length of one poll.
inline constexpr std::int64_t defaultPollSeconds = 300;
// A wake-up is handed over no earlier than this long after the run started.
inline constexpr double minimumRunSeconds = 2.5;
// Longest pause before a poll that follows a failed one.
inline constexpr std::int64_t retrySeconds = 15;
// A run whose polls have failed for longer than this gives up.
inline constexpr std::int64_t hubGoneSeconds = 600;
inline constexpr std::string_view prefix = "Message from the user (sent from their iPhone via Velmo Dassik): ";
inline constexpr std::string_view pollSecondsVariable = "VELMO_LISTEN_POLL_SECONDS";

// What the listener does after one poll.
struct Step {
  enum class Kind { wake, pollAgain, retry, stop };
  Kind kind = Kind::stop;
  std::string text;  // the phone message of `wake`; empty for the others

  static Step wake(std::string text) { return {Kind::wake, std::move(text)}; }
  static Step pollAgain() { return {Kind::pollAgain, {}}; }
  static Step retry() { return {Kind::retry, {}}; }
  static Step stop() { return {Kind::stop, {}}; }
  bool operator==(const Step&) const = default;
};

// The prefix followed directly by the text.
std::string reminder(std::string_view text);
// True when the prefix occurs anywhere in the text, letter case as written.
inline bool isWakeUp(std::string_view text) noexcept { return text.find(prefix) != std::string_view::npos; }
// VELMO_LISTEN_POLL_SECONDS as a whole number held to 1...300; 300 when it is missing, empty or
// not a decimal integer.
std::int64_t pollSeconds(const EnvironmentMap& environment);
// After a poll answered with `status` (none: no HTTP answer came) and `body`: wake on a 200
// whose "text" is a string that is not blank, poll again on a 200 without a string "text" whose
// "rearm" is true, retry without an answer, and stop on everything else.
Step step(std::optional<int> status, std::optional<std::string_view> body);

}  // namespace velmo::ListenWake
