#include "Platform/URLSession/URLComponents.h"

#include "VelmoShared/Text/ASCII.h"

#include <curl/curl.h>

#include <memory>

namespace velmo {
namespace {

using URLHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// One part as libcurl holds it; none when the URL has no such part.
std::optional<std::string> part(CURLU* url, CURLUPart which) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, 0) != CURLUE_OK || !text) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

bool isAlpha(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The scheme as written (RFC 3986: a letter, then letters, digits, "+", "-" and "."), when it
// is followed by "//" and an authority that is not empty. libcurl lowers the scheme's case and
// reads "https:///x" as host "x", so both are judged on the text.
std::optional<std::string_view> writtenScheme(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !isAlpha(text[0])) return std::nullopt;
  const std::string_view scheme = text.substr(0, colon);
  for (const char c : scheme) {
    if (!isAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  const std::string_view rest = text.substr(colon + 1);
  if (!rest.starts_with("//") || rest.size() == 2 || std::string_view("/?#").find(rest[2]) != std::string_view::npos) {
    return std::nullopt;
  }
  return scheme;
}

}  // namespace

std::optional<std::string> URLComponents::string() const {
  if (host.empty() || (port && (*port < 1 || *port > 65535))) return std::nullopt;
  // The parser takes a path or query as it stands, and a "?" or "#" in it would begin another part.
  if (!path.starts_with('/') || path.find_first_of("?#") != std::string::npos) return std::nullopt;
  if (query && query->find('#') != std::string::npos) return std::nullopt;
  const URLHandle url(curl_url(), curl_url_cleanup);
  if (!url) return std::nullopt;
  const std::string portText = port ? std::to_string(*port) : std::string();
  if (curl_url_set(url.get(), CURLUPART_SCHEME, scheme.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_HOST, host.c_str(), 0) != CURLUE_OK ||
      (port && curl_url_set(url.get(), CURLUPART_PORT, portText.c_str(), 0) != CURLUE_OK) ||
      curl_url_set(url.get(), CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK ||
      (query && curl_url_set(url.get(), CURLUPART_QUERY, query->c_str(), 0) != CURLUE_OK)) {
    return std::nullopt;
  }
  return part(url.get(), CURLUPART_URL);
}

std::optional<URLComponents> URLComponents::parse(std::string_view text) {
  const auto scheme = writtenScheme(text);
  // libcurl reads a C string: a NUL inside would cut the text short unnoticed.
  if (!scheme || text.find('\0') != std::string_view::npos) return std::nullopt;
  const URLHandle url(curl_url(), curl_url_cleanup);
  if (!url) return std::nullopt;
  const std::string whole(text);
  if (curl_url_set(url.get(), CURLUPART_URL, whole.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
  URLComponents out;
  out.scheme = std::string(*scheme);
  auto host = part(url.get(), CURLUPART_HOST);
  if (!host || host->empty()) return std::nullopt;
  out.host = std::move(*host);
  if (const auto port = part(url.get(), CURLUPART_PORT)) {
    // libcurl gives only ports it accepted, 0 to 65535.
    const auto number = Text::integer<int>(*port);
    if (!number) return std::nullopt;
    out.port = *number;
  }
  out.path = part(url.get(), CURLUPART_PATH).value_or("/");
  out.query = part(url.get(), CURLUPART_QUERY);
  return out;
}

std::string URLComponents::lastPathComponent() const {
  std::string_view segments = path;
  while (segments.ends_with('/')) segments.remove_suffix(1);
  const std::size_t slash = segments.rfind('/');
  return Text::percentDecoded(slash == std::string_view::npos ? segments : segments.substr(slash + 1));
}

URLComponents URLComponents::appendingPathComponent(std::string_view name) const {
  URLComponents out = *this;
  if (!out.path.ends_with('/')) out.path += '/';
  out.path += Text::percentEncoded(name, Text::pathSegmentCharacters);
  return out;
}

}  // namespace velmo
