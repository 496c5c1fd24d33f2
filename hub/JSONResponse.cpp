/*
 * Builds the hub's JSON replies; the error and record helpers both end in json(), which sets the
 * content type.
 */
#include "hub/JSONResponse.h"

#include "VelmoShared/Coding/VelmoJSON.h"

#include <nlohmann/json.hpp>

namespace velmo {

HTTP::Response json(std::string body, int status) {
  return HTTP::Response(status, {{"Content-Type", "application/json"}}, std::move(body));
}

HTTP::Response errorReply(std::string_view code, int status) {
  // The codes are fixed words, so plain concatenation is valid JSON.
  std::string body = "{\"error\":\"";
  body += code;
  body += "\"}";
  return json(std::move(body), status);
}

HTTP::Response unauthorized() { return errorReply("unauthorized", 401); }

HTTP::Response notFound() { return errorReply("not_found", 404); }

HTTP::Response encodingFailed() { return errorReply("encoding_failed", 500); }

// make() runs inside the try, so a record that throws while building its JSON gives the same 500
// as one that fails to encode.
HTTP::Response encodedWith(const std::function<nlohmann::json()>& make, int status) {
  try {
    return json(VelmoJSON::encode(make()), status);
  } catch (const std::exception&) {
    // This body is joined from fixed text without the encoder, so it cannot fail for the same
    // reason.
    return encodingFailed();
  }
}

}  // namespace velmo
