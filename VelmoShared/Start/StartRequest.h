#pragma once
// What the phone asks for when it starts an agent, what it is told after a successful start, and
// the rules for a start id and a first prompt.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmo {

struct StartRequest {
  std::string agent;
  std::string folder;
  std::string prompt;
  // The phone's id of this start: a repeated id asks for the same start again.
  std::string startID;

  nlohmann::json toJSON() const;
  // Every key required; nothing is checked beyond the types.
  static StartRequest fromJSON(const nlohmann::json& value);
  bool operator==(const StartRequest&) const = default;
};

struct RemoteStarted {
  std::string startID;
  std::string agent;
  std::string folder;
  // The session id chosen for the new session, when the starter chose one.
  std::optional<std::string> sessionID;

  nlohmann::json toJSON() const;
  static RemoteStarted fromJSON(const nlohmann::json& value);
  bool operator==(const RemoteStarted&) const = default;
};

namespace StartID {

// 8 to 64 bytes, each an ASCII letter, a digit or "-".
bool isValid(std::string_view id) noexcept;

}  // namespace StartID

namespace StartPrompt {

// Most user-perceived characters of a first prompt.
inline constexpr std::size_t maxLength = 4000;

// The prompt without white space and line breaks at either end (U+0085 included). Nothing
// when that leaves it empty or longer than 4,000 characters, when it is not well-formed UTF-8,
// or when it holds a control character (general category Cc) other than a line feed, a tab
// or a carriage return. Nothing inside the text is changed.
std::optional<std::string> cleaned(std::string_view prompt);

}  // namespace StartPrompt

}  // namespace velmo
