#pragma once
// A transfer that failed before its response was complete: no connection, a time-out, TLS, a
// reply that is not HTTP, a body cut short. Carries libcurl's code (CURLcode) so that callers can
// tell the cases apart without including libcurl.

#include <stdexcept>
#include <string_view>

namespace velmo {

class URLError : public std::runtime_error {
 public:
  // The error domain in texts such as "curl 7".
  static constexpr std::string_view domain = "curl";
  // libcurl's code for a reply that is not HTTP (CURLE_WEIRD_SERVER_REPLY), for a transport that
  // treats an answer without a status as none.
  static constexpr int badServerResponse = 8;

  explicit URLError(int code);

  int code() const noexcept { return code_; }
  // No byte moved for the request's time-out.
  bool timedOut() const noexcept;

 private:
  int code_;
};

}  // namespace velmo
