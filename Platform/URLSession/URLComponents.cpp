#include "Platform/URLSession/URLComponents.h"

#include <curl/curl.h>

#include <memory>

namespace velmo {

std::optional<std::string> URLComponents::string() const {
  if (host.empty() || (port && (*port < 1 || *port > 65535))) return std::nullopt;
  // The parser takes a path or query as it stands, and a "?" or "#" in it would begin another part.
  if (!path.starts_with('/') || path.find_first_of("?#") != std::string::npos) return std::nullopt;
  if (query && query->find('#') != std::string::npos) return std::nullopt;
  const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url) return std::nullopt;
  const std::string portText = port ? std::to_string(*port) : std::string();
  if (curl_url_set(url.get(), CURLUPART_SCHEME, scheme.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_HOST, host.c_str(), 0) != CURLUE_OK ||
      (port && curl_url_set(url.get(), CURLUPART_PORT, portText.c_str(), 0) != CURLUE_OK) ||
      curl_url_set(url.get(), CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK ||
      (query && curl_url_set(url.get(), CURLUPART_QUERY, query->c_str(), 0) != CURLUE_OK)) {
    return std::nullopt;
  }
  char* text = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK || !text) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

}  // namespace velmo
