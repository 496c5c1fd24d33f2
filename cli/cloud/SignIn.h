#pragma once
// How the web auth token comes back from the cloud's sign-in page: to a one-shot listener on
// 127.0.0.1 that the browser is sent to ("/ckauth?ckWebAuthToken=..."), or pasted by the user
// (the address the browser ended on, or the bare token).

#include "Platform/System/FileDescriptor.h"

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

// The signed-in account of a users/current answer, or of the file that keeps what it said, as
// one line: the user's name where the service gives it (for a discoverable user only), then the
// user record's name in parentheses, or that name alone; nothing without one. Line breaks and
// runs of spaces become one space; controls and format characters, which could steer the
// terminal or turn the text around, are left out; each part is clipped.
std::optional<std::string> accountOf(std::string_view usersCurrent);
// What the file keeps of a users/current answer for accountOf: its userRecordName, firstName
// and lastName, as JSON; nothing without a userRecordName.
std::optional<std::string> keptAccount(std::string_view usersCurrent);

// What one request head, up to its blank line, asks of the callback.
struct Callback {
  enum class Kind {
    malformed,   // no request line of three words
    elsewhere,   // not GET /ckauth
    subRequest,  // a part of a page (an image, a script, a frame), not the page itself
    noToken,     // GET /ckauth without a token
    token,       // the sign-in page's redirect with its token
  };
  Kind kind = Kind::malformed;
  std::string token;  // for `token`

  bool operator==(const Callback&) const = default;
};
// Only a top-level navigation brings the token: any page can make the browser request the
// callback for an image or a script, with a token of another account, and the bridge would then
// write our requests into that account. Browsers that send Sec-Fetch-Mode or Sec-Fetch-Dest
// say what a request is for; a request without them, from an older browser, is taken.
Callback callbackOf(std::string_view head);

// Listens on 127.0.0.1 only, for the browser's one request to /ckauth.
//
// A sign-in that ends before the browser came back (its time is up, or it was told to end)
// leaves the page open, and the page sends whoever listens on the port then the token, with
// the user's private database. So the port stays held for a while after, every callback
// answered that the sign-in expired, until a later sign-in of the same user takes it over.
class Listener {
 public:
  // Listens on the port (0: any free one), or takes it over from an earlier sign-in of this
  // user that holds it expired. Throws std::system_error when the port cannot be had.
  explicit Listener(std::uint16_t port);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  std::uint16_t port() const noexcept { return port_; }

  // The token of the first callback that brings one from a program of this user: the listener
  // stops, then its browser gets a page that it may close. Another user's connection is closed
  // unread as soon as it is accepted; every other request is answered (404, 400, or 403 for a
  // page's sub-request) and listening goes on. Several connections are served at once, each
  // for at most connectionPatience. Nothing once the deadline has passed or `stop` (a file
  // descriptor, say a signalfd) is ready to read.
  std::optional<std::string> wait(std::chrono::steady_clock::time_point deadline, int stop = -1);

  // Holds the port until `until`, answering every callback (410) that the sign-in expired and
  // taking no token; another user's connections are closed unread as wait() closes them. True
  // when it ended early, having handed the port over to a later sign-in of this user.
  bool holdExpired(std::chrono::steady_clock::time_point until);
  // holdExpired for `hold` in a process of its own, which outlives this one and ignores the
  // terminal's signals; this one no longer listens after. Call it while no other thread runs.
  // False when no such process could start: nobody holds the port then.
  bool holdInBackground(std::chrono::steady_clock::duration hold);

  static constexpr std::chrono::seconds connectionPatience{5};
  static constexpr std::size_t maxConnections = 16;
  // How long an expired sign-in keeps the port: the page it opened may still sign in.
  static constexpr std::chrono::minutes expiredHold{30};

 private:
  std::optional<std::string> serve(std::chrono::steady_clock::time_point deadline, int stop, bool expired);

  FileDescriptor fd_;
  std::uint16_t port_ = 0;
};

}  // namespace velmo::SignIn
