#pragma once
// The hub's JSON replies: a body with Content-Type "application/json" and its exact length, and
// the error bodies of the loopback API ({"error": code}, the status carrying the class).

#include "Platform/HTTP/Response.h"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <string>
#include <string_view>

namespace velmo {

// A body that already holds JSON text, sent as it is.
HTTP::Response json(std::string body, int status);

// {"error":code}. The code is a fixed lower-case snake-case word.
HTTP::Response errorReply(std::string_view code, int status);
HTTP::Response unauthorized();
HTTP::Response notFound();
// 500 {"error":"encoding_failed"}: a reply record could not be encoded.
HTTP::Response encodingFailed();

// The value made by `make`, encoded with the shared encoder; 500 {"error":"encoding_failed"}
// when making or encoding it throws.
HTTP::Response encodedWith(const std::function<nlohmann::json()>& make, int status);

// A record (anything with toJSON()) encoded as the body.
template <typename Record>
HTTP::Response encoded(const Record& value, int status) {
  return encodedWith([&value] { return value.toJSON(); }, status);
}

}  // namespace velmo
