#pragma once
// What a paired phone puts inside a sealed LAN request: the envelope, the operation names and
// the one argument record that all operations share.

#include "VelmoShared/LiveActivity/LiveTokens.h"
#include "VelmoShared/Coding/RawValue.h"
#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/Requests/VelmoRequest.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmo {

// The position of a case is the operation's index, on which the gate dispatches.
enum class RemoteOp { hello, list, answer, poll, conversations, conversation, send, forget, liveTokens, markRead, start };

template <>
struct RawValues<RemoteOp> {
  static constexpr std::pair<RemoteOp, std::string_view> table[] = {
      {RemoteOp::hello, "hello"},
      {RemoteOp::list, "list"},
      {RemoteOp::answer, "answer"},
      {RemoteOp::poll, "poll"},
      {RemoteOp::conversations, "conversations"},
      {RemoteOp::conversation, "conversation"},
      {RemoteOp::send, "send"},
      {RemoteOp::forget, "forget"},
      {RemoteOp::liveTokens, "liveTokens"},
      {RemoteOp::markRead, "markRead"},
      {RemoteOp::start, "start"},
  };
};

// Every field is optional; an operation reads only its own and ignores the rest.
struct RemoteArgs {
  std::optional<std::string> state{};      // list: raw request state
  std::optional<std::string> id{};         // answer
  std::optional<VelmoAnswer> answer{};     // answer
  std::optional<std::int64_t> cursor{};    // poll: last event sequence seen
  std::optional<std::int64_t> wait{};      // poll: seconds the hub may hold the poll
  std::optional<std::int64_t> messages{};  // poll: conversation version last seen
  std::optional<std::string> agent{};
  std::optional<std::string> sessionID{};
  std::optional<std::string> text{};      // send: the message; start: the first prompt
  std::optional<std::string> clientID{};  // send: message client id; start: start id
  std::optional<std::vector<std::vector<std::uint8_t>>> images{};  // send: image files
  std::optional<LiveTokens> liveTokens{};
  std::optional<Date> upTo{};  // markRead; coded in whole seconds
  std::optional<std::string> folder{};  // start

  nlohmann::json toJSON() const;
  // Every key optional, missing or null is absent, a value of the wrong type fails, unknown
  // keys are ignored.
  static RemoteArgs fromJSON(const nlohmann::json& value);

  bool operator==(const RemoteArgs&) const = default;
};

struct RemoteRequest {
  // Held as text: an unknown name still decodes, and the gate answers it "unknown_op".
  std::string op;
  std::int64_t ts = 0;  // whole seconds since 1970
  std::string rid;      // fresh per request; binds the response and keys the replay check
  RemoteArgs args;

  RemoteRequest(RemoteOp op, std::int64_t ts, std::string rid, RemoteArgs args = {});
  RemoteRequest(std::string op, std::int64_t ts, std::string rid, RemoteArgs args = {});

  nlohmann::json toJSON() const;
  // "op", "ts" and "rid" required; "args" missing or null is the empty argument set.
  static RemoteRequest fromJSON(const nlohmann::json& value);

  bool operator==(const RemoteRequest&) const = default;
};

}  // namespace velmo
