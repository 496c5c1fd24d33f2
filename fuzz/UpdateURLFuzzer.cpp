// Any URL text a manifest or a redirect may hold: read without a crash into parts that a
// request could go to, and admitted only as https (or local http when asked).

#include "FuzzSupport.h"

#include "Platform/URLSession/URLComponents.h"
#include "VelmoRelease/HTTPSUpdatePolicy.h"

using namespace velmo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = Fuzz::Input(data, size).rest();
  const auto url = URLComponents::parse(text);
  const bool strict = HTTPSUpdatePolicy::isAllowed(text, false);
  const bool local = HTTPSUpdatePolicy::isAllowed(text, true);
  Fuzz::require(!strict || local, "allowing local HTTP takes nothing away");
  if (!url) {
    Fuzz::require(!local, "what does not read is never admitted");
    return 0;
  }
  Fuzz::require(!url->host.empty(), "a URL that reads has a host");
  Fuzz::require(!url->port || (*url->port >= 0 && *url->port <= 65535), "a port is a port");
  Fuzz::require(url->path.starts_with('/'), "the path is absolute");
  Fuzz::require(text.starts_with(url->scheme + "://"), "the scheme is as written, an authority after it");
  if (strict) Fuzz::require(url->scheme == "https", "only https is admitted");
  url->lastPathComponent();
  if (const auto again = url->appendingPathComponent("VelmoDassik-1.0-1.zip").string()) {
    const auto appended = URLComponents::parse(*again);
    Fuzz::require(appended && appended->lastPathComponent() == "VelmoDassik-1.0-1.zip", "an appended name is the last");
  }
  return 0;
}
