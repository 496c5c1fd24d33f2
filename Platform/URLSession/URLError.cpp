#include "Platform/URLSession/URLError.h"

#include <curl/curl.h>

#include <string>

static_assert(velmo::URLError::badServerResponse == CURLE_WEIRD_SERVER_REPLY);

namespace velmo {

URLError::URLError(int code)
    : std::runtime_error(std::string(domain) + " " + std::to_string(code) + ": " +
                         curl_easy_strerror(static_cast<CURLcode>(code))),
      code_(code) {}

bool URLError::timedOut() const noexcept { return code_ == CURLE_OPERATION_TIMEDOUT; }

}  // namespace velmo
