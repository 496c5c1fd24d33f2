#pragma once
// A URL put together from its parts by libcurl's URL parser, so that each part can only be
// that part: a host that holds a port, a user, a path or a fragment is refused, where pasting
// the texts together would address another server.

#include <optional>
#include <string>

namespace velmo {

struct URLComponents {
  std::string scheme = "http";
  std::string host{};  // as given: nothing is escaped, and an IPv6 address needs its brackets
  std::optional<int> port{};
  std::string path = "/";
  std::optional<std::string> query{};  // without its "?"

  // The URL text, or none when a part cannot stand in its place.
  std::optional<std::string> string() const;
};

}  // namespace velmo
