/*
 * Splits a request target into path and query, and looks up path and query parameters by name.
 * Both parts are stored undecoded, and queryValue() decodes after it has split, so an encoded "&"
 * or "=" stays inside its value.
 */
#include "Platform/HTTP/Request.h"

namespace velmo::HTTP {

std::optional<std::string> Request::parameter(std::string_view name) const {
  for (const auto& [key, value] : parameters) {
    if (key == name) return value;
  }
  return std::nullopt;
}

std::optional<std::string> Request::queryValue(std::string_view name) const {
  std::string_view rest = query;
  while (!rest.empty()) {
    std::size_t end = rest.find('&');
    std::string_view pair = rest.substr(0, end);
    // For "a=1&b", the pair is "a=1" and the rest "b"; the last pair leaves the rest empty, which
    // ends the loop.
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    std::size_t equals = pair.find('=');
    std::string_view key = pair.substr(0, equals);
    if (percentDecoded(key) != name) continue;
    return equals == std::string_view::npos ? std::string{} : percentDecoded(pair.substr(equals + 1));
  }
  return std::nullopt;
}

void Request::setTarget(std::string text) {
  target = std::move(text);
  // Views the stored member, since `text` has been moved from. The fragment is cut first, so a "?"
  // after "#" starts no query.
  std::string_view view = target;
  view = view.substr(0, view.find('#'));
  std::size_t question = view.find('?');
  path = std::string(view.substr(0, question));
  query = question == std::string_view::npos ? std::string{} : std::string(view.substr(question + 1));
}

}  // namespace velmo::HTTP
