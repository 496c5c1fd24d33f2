#pragma once
// A response as a handler builds it. The server adds the framing fields itself
// (Content-Length, or Transfer-Encoding for a stream, and Connection when it closes); everything
// else is written exactly as given, in order.

#include <memory>
#include <string>
#include <string_view>

#include "Platform/HTTP/Headers.h"
#include "Platform/HTTP/ResponseStream.h"

namespace velmo::HTTP {

struct Response {
  int status = 200;
  std::string reason;  // empty: the standard phrase of the status
  Headers headers;
  std::string body;  // written whole, with Content-Length set to its size
  // When set, the body is this stream (chunked for HTTP/1.1, up to the close for HTTP/1.0) and
  // `body` is not used.
  std::shared_ptr<ResponseStream> stream;

  Response() = default;
  Response(int status, Headers headers = {}, std::string body = {})
      : status(status), headers(std::move(headers)), body(std::move(body)) {}

  // A response whose body is `stream`.
  static Response streamed(int status, Headers headers, std::shared_ptr<ResponseStream> stream);
};

// The standard reason phrase of a status code; empty for codes it does not know.
std::string_view reasonPhrase(int status);

}  // namespace velmo::HTTP
