/*
 * Builds the error texts and keeps the code beside them, so that callers can branch on code() or
 * peer() without parsing what().
 */
#include "Platform/URLSession/URLError.h"

#include <curl/curl.h>

#include <string>
#include <utility>

// The header repeats these codes as plain numbers to stay free of libcurl; a mismatch stops the
// build here.
static_assert(velmo::URLError::badServerResponse == CURLE_WEIRD_SERVER_REPLY);
static_assert(velmo::URLError::abortedByCallback == CURLE_ABORTED_BY_CALLBACK);

namespace velmo {

std::string URLError::Peer::hostAndPort() const {
  const bool ipv6 = address.find(':') != std::string::npos;
  return (ipv6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

URLError::URLError(int code)
    : std::runtime_error(std::string(domain) + " " + std::to_string(code) + ": " +
                         curl_easy_strerror(static_cast<CURLcode>(code))),
      code_(code) {}

// The base class is built first, so the text reads peer before peer_ takes its contents.
URLError::URLError(Peer peer)
    : std::runtime_error(std::string(domain) + " " + std::to_string(abortedByCallback) + ": the server at " +
                         peer.hostAndPort() +
                         (peer.anotherUser ? " belongs to another user" : " may belong to another user")),
      code_(abortedByCallback),
      peer_(std::move(peer)) {}

bool URLError::timedOut() const noexcept { return code_ == CURLE_OPERATION_TIMEDOUT; }

}  // namespace velmo
