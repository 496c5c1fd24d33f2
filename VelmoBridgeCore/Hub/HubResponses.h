#pragma once
// Reading the hub's answers: bodies as JSON, and the {"error": code} of a refusal.

#include "Platform/URLSession/URLRequest.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace velmo {

// The body as JSON; throws DecodeError when it is not.
nlohmann::json parsedBody(const URLResponse& response);

// The string member "error" of a body that is a JSON object; nothing otherwise.
std::optional<std::string> errorCode(const URLResponse& response) noexcept;

}  // namespace velmo
