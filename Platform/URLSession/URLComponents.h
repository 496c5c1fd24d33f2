#pragma once
// A URL put together from its parts, or read into them, by libcurl's URL parser. Put together,
// each part can only be that part: a host that holds a port, a user, a path or a fragment is
// refused, where pasting the texts together would address another server.

#include <optional>
#include <string>
#include <string_view>

namespace velmo {

struct URLComponents {
  std::string scheme = "http";
  std::string host{};  // as given: nothing is escaped, and an IPv6 address needs its brackets
  std::optional<int> port{};
  std::string path = "/";
  std::optional<std::string> query{};  // without its "?"

  bool operator==(const URLComponents&) const = default;

  // The URL text, or none when a part cannot stand in its place.
  std::optional<std::string> string() const;

  // The parts of an absolute URL with an authority ("scheme://host..."): the scheme and the
  // host as written, letter case kept (a host's percent escapes decoded); the port only when
  // one is written; the path with its dot segments resolved, as a request sends it, its escapes
  // kept; the query without "?"; a user and a fragment dropped. None for a text libcurl
  // refuses (white space, a bad port), a scheme that is not one, or an empty authority
  // ("https:///x", which libcurl would read as host "x").
  static std::optional<URLComponents> parse(std::string_view text);

  // The path's last segment, percent escapes decoded: "x.zip" of "/a/x.zip" and of "/a/x.zip/";
  // empty for "/".
  std::string lastPathComponent() const;

  // A copy whose path ends in one more segment, `name` with every character a segment cannot
  // hold as it is percent-escaped ("/" too); the path gains a "/" between when it has none.
  URLComponents appendingPathComponent(std::string_view name) const;
};

}  // namespace velmo
