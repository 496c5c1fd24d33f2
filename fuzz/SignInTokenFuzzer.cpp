// Whatever a user pastes into `velmo cloud sign-in --paste`, and the query of the callback that
// the loopback listener reads the same way: the token found is one that may go into a file and a
// query, and text that is no address gives itself back, spaces around it ignored, or nothing.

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
  return 0;
}
