#pragma once
// How the web auth token comes back from the cloud's sign-in page: to a one-shot listener on
// 127.0.0.1 that the browser is sent to ("/ckauth?ckWebAuthToken=..."), or pasted by the user
// (the address the browser ended on, or the bare token).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmo::SignIn {

// The token of a pasted address (its ckWebAuthToken parameter) or of a bare token, spaces
// around it ignored; nothing when it holds none. Text with "://" is an address. Percent escapes are decoded, but a "+" stays
// a "+": the token is base64-like, and how the service escapes it is not stated.
std::optional<std::string> tokenFrom(std::string_view addressOrToken);

// Listens on 127.0.0.1 only, for the browser's one request to /ckauth.
class Listener {
 public:
  // Throws std::system_error when the port cannot be had.
  explicit Listener(std::uint16_t port);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  std::uint16_t port() const noexcept { return port_; }

  // The token of the first GET /ckauth that carries one, from a program of this user: the
  // listener stops, then its browser gets a page that it may close. Every other request is
  // answered (404, 400, or 403 for another user's program) and listening goes on. Nothing once
  // the deadline has passed.
  std::optional<std::string> wait(std::chrono::steady_clock::time_point deadline);

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace velmo::SignIn
