#pragma once
// Incremental HTTP/1.x request parsing over llhttp. It stops after each request head, so the
// server can check the request before any body byte is read, and after each whole request, so
// pipelined requests are taken one at a time. It keeps nothing past the limits it is given.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "Platform/HTTP/Request.h"

namespace velmo::HTTP {

struct HeaderLimits {
  std::size_t maxFieldBytes = 81'920;   // name and value of one field
  std::size_t maxHeaderBytes = 81'920;  // names and values of all fields together
  std::size_t maxFields = 1'000;
  std::size_t maxTargetBytes = 81'920;  // the request target
};

class RequestParser {
 public:
  enum class Stop {
    needMore,  // every byte was taken; more are needed
    head,      // the head of a request that has a body is complete
    message,   // a whole request is complete (a request without a body stops here only)
    failed,    // see failure()
  };
  enum class Failure { none, malformed, targetTooLong, headersTooLarge, bodyTooLarge };
  struct Result {
    Stop stop;
    std::size_t consumed;  // bytes taken from the input
  };

  explicit RequestParser(HeaderLimits limits = {});
  ~RequestParser();
  RequestParser(const RequestParser&) = delete;
  RequestParser& operator=(const RequestParser&) = delete;

  Result parse(std::string_view bytes);
  // After Stop::head: go on with the body, keeping at most `maxBytes` of it.
  void readBody(std::size_t maxBytes);
  // After Stop::message: go on with the next request of the connection. Between requests the
  // parser holds nothing but its limits.
  void next();

  // The current request; its head is complete from Stop::head or Stop::message on.
  Request& request();
  // The same, moved out: after Stop::message, for a caller that keeps it while the parser goes on.
  Request takeRequest();
  // Some byte of a request that is not complete yet has been taken.
  bool inRequest() const;
  Failure failure() const;
  // Head facts, valid once the head is complete.
  bool hasBody() const;
  std::optional<std::uint64_t> contentLength() const;  // none for a chunked body
  bool keepAlive() const;
  bool expectsContinue() const;
  bool upgrade() const;

 private:
  struct Impl;
  HeaderLimits limits_;
  std::unique_ptr<Impl> impl_;  // while a request is parsed
};

}  // namespace velmo::HTTP
