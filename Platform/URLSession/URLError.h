#pragma once
// A transfer that failed before its response was complete: no connection, a time-out, TLS, a
// reply that is not HTTP, a body cut short. Carries libcurl's code (CURLcode) so that callers can
// tell the cases apart without including libcurl.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmo {

class URLError : public std::runtime_error {
 public:
  // The error domain in texts such as "curl 7".
  static constexpr std::string_view domain = "curl";
  // libcurl's code for a reply that is not HTTP (CURLE_WEIRD_SERVER_REPLY), for a transport that
  // treats an answer without a status as none.
  static constexpr int badServerResponse = 8;
  // libcurl's code for a body longer than the request takes (CURLE_FILESIZE_EXCEEDED).
  static constexpr int bodyTooLarge = 63;
  // libcurl's code for a transfer that a callback of ours ended (CURLE_ABORTED_BY_CALLBACK).
  static constexpr int abortedByCallback = 42;

  // A request for our own server only (URLRequest::ownPeerOnly) found the connection accepted
  // by a socket of another user, or one whose owner the kernel could not tell: nothing was
  // sent. The code is abortedByCallback.
  struct Peer {
    std::string address;  // as libcurl names it: "127.0.0.1", "::1"
    std::uint16_t port = 0;
    bool anotherUser = false;  // else the owner is unknown

    // "127.0.0.1:4750", "[::1]:4750".
    std::string hostAndPort() const;
    bool operator==(const Peer&) const = default;
  };

  explicit URLError(int code);
  explicit URLError(Peer peer);

  int code() const noexcept { return code_; }
  // No byte moved for the request's time-out, or its deadline passed.
  bool timedOut() const noexcept;
  // Set only for the refusal of a peer.
  const std::optional<Peer>& peer() const noexcept { return peer_; }

 private:
  int code_;
  std::optional<Peer> peer_;
};

}  // namespace velmo
