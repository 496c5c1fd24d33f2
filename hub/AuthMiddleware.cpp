#include "hub/AuthMiddleware.h"

#include "hub/JSONResponse.h"
#include "VelmoShared/Home/Token.h"

namespace velmo {

std::optional<HTTP::Response> AuthMiddleware::handle(const HTTP::Request& request) const {
  if (request.method == "GET" && request.path == "/health") return std::nullopt;
  // Repeated fields are joined with ", ", so two copies of the right value are refused.
  const std::optional<std::string> header = request.headers.value("Authorization");
  const std::optional<std::string_view> value = header ? std::optional<std::string_view>(*header) : std::nullopt;
  if (Token::isAuthorized(value, token_)) return std::nullopt;
  return unauthorized();
}

}  // namespace velmo
