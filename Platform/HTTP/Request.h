#pragma once
// One parsed HTTP/1.x request as a handler sees it.

#include "VelmoShared/Text/ASCII.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/HTTP/Headers.h"

namespace velmo::HTTP {

struct Request {
  std::string method;  // as sent, for example "GET"
  std::string target;  // the request target as sent: path and query
  std::string path;    // the target up to "?", not decoded
  std::string query;   // the text after "?", not decoded; empty when there is none
  int versionMajor = 1;
  int versionMinor = 1;
  Headers headers;
  // The body, collected only for routes that read one and never past their limit.
  std::string body;
  // Path parameters of the matched route, percent-decoded, in pattern order.
  std::vector<std::pair<std::string, std::string>> parameters;

  std::optional<std::string> parameter(std::string_view name) const;
  // The first query parameter with this name, percent-decoded ("+" stays "+"); a name given
  // without "=" has the empty value.
  std::optional<std::string> queryValue(std::string_view name) const;

  // Splits `target` into `path` and `query`.
  void setTarget(std::string text);
};

// "%XX" sequences decoded to their bytes; a "%" that does not start a valid sequence stays as is.
using Text::percentDecoded;

}  // namespace velmo::HTTP
