// Whatever a user pastes into `velmo cloud sign-in --paste`, whatever request head reaches the
// sign-in's loopback listener, and whatever users/current answers: the token found is one that
// may go into a file and a query, text that is no address gives itself back, spaces around it
// ignored, or nothing, a head brings a token only as the GET of the callback, and the account
// is one line of valid text without a control character.

#include "FuzzSupport.h"
#include "Platform/Cloud/WebServices/WebServicesCoding.h"
#include "VelmoShared/Text/Text.h"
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

  if (const auto account = SignIn::accountOf(text)) {
    Fuzz::require(Text::isValidUTF8(*account), "the account is valid text");
    for (const char32_t scalar : Text::scalars(*account)) {
      Fuzz::require(!Text::isControlOrFormat(scalar) && !Text::isLineBreak(scalar), "the account is one plain line");
    }
    Fuzz::require(SignIn::keptAccount(text).has_value(), "an account shown is an account kept");
  }
  return 0;
}
