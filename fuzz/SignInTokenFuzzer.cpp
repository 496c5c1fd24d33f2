// Whatever a user pastes into `velmo cloud sign-in --paste`, and whatever request head reaches
// the sign-in's loopback listener: the token found is one that may go into a file and a query,
// text that is no address gives itself back, spaces around it ignored, or nothing, and a head
// brings a token only as the GET of the callback.

#include "FuzzSupport.h"

#include "Platform/Cloud/WebServices/WebServicesCoding.h"
#include "cli/cloud/SignIn.h"

#include <cctype>

using namespace velmo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Fuzz::Input input(data, size);
  const std::string_view text = input.rest();
  const auto token = SignIn::tokenFrom(text);
  if (token) Fuzz::require(WebServicesCoding::isWebAuthToken(*token), "a token may go into a file and a query");
  if (token && text.find("://") == std::string_view::npos && text.find("ckWebAuthToken=") == std::string_view::npos) {
    Fuzz::require(text.find(*token) != std::string_view::npos, "a bare token is the text itself");
  }

  const SignIn::Callback callback = SignIn::callbackOf(text);
  if (callback.kind == SignIn::Callback::Kind::token) {
    Fuzz::require(WebServicesCoding::isWebAuthToken(callback.token), "a callback's token may go into a file");
    Fuzz::require(text.starts_with("GET /ckauth"), "only the callback's GET brings a token");
  } else {
    Fuzz::require(callback.token.empty(), "only a token brings a token");
  }
  return 0;
}
