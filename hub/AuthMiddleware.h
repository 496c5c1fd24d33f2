#pragma once
// The token check of the loopback API: every request but GET /health must carry
// "Authorization: Bearer <token>". It runs as the router's guard, before routing and before
// any body byte is read, so a refused request costs nothing more.

#include "Platform/HTTP/Request.h"
#include "Platform/HTTP/Response.h"

#include <optional>
#include <string>

namespace velmo {

class AuthMiddleware {
 public:
  explicit AuthMiddleware(std::string token) : token_(std::move(token)) {}

  // None to let the request through; else 401 {"error":"unauthorized"}.
  std::optional<HTTP::Response> handle(const HTTP::Request& request) const;

 private:
  std::string token_;
};

}  // namespace velmo
