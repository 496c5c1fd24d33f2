#pragma once
// What the hub puts inside a sealed LAN response, and the error codes of the sealed protocol
// (which several loopback routes and services reuse in their own error bodies).

#include "VelmoShared/Coding/VelmoJSON.h"

// The envelope is generic over its result record, so its coding lives here with the template.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmo {

namespace RemoteErrorCode {
inline constexpr std::string_view notFound = "not_found";
inline constexpr std::string_view alreadyResolved = "already_resolved";
inline constexpr std::string_view invalidAnswer = "invalid_answer";
inline constexpr std::string_view cursorTooOld = "cursor_too_old";
inline constexpr std::string_view unknownOp = "unknown_op";
inline constexpr std::string_view invalidArgs = "invalid_args";
}  // namespace RemoteErrorCode

// `result` is present exactly on success, `error` exactly on failure. The error is open text:
// a reader treats a code it does not know as a plain failure.
template <typename Result>
struct RemoteResponse {
  bool ok = false;
  std::optional<Result> result;
  std::optional<std::string> error;

  static RemoteResponse success(Result result) { return RemoteResponse{true, std::move(result), std::nullopt}; }
  static RemoteResponse failure(std::string_view code) {
    return RemoteResponse{false, std::nullopt, std::string(code)};
  }

  nlohmann::json toJSON() const {
    nlohmann::json out = nlohmann::json::object();
    out["ok"] = ok;
    if (result) out["result"] = result->toJSON();
    if (error) out["error"] = *error;
    return out;
  }

  // "ok" required; "result" and "error" missing or null are absent.
  static RemoteResponse fromJSON(const nlohmann::json& value) {
    VelmoJSON::requireObject(value, "response");
    RemoteResponse out;
    out.ok = VelmoJSON::requiredBool(value, "ok");
    out.result = VelmoJSON::optionalRecord<Result>(value, "result");
    out.error = VelmoJSON::optionalString(value, "error");
    return out;
  }
};

}  // namespace velmo
