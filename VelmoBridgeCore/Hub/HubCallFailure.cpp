#include "VelmoBridgeCore/Hub/HubCallFailure.h"

#include "VelmoBridgeCore/Hub/HTTPHubAnswerer.h"
#include "Platform/URLSession/URLError.h"

namespace velmo {
namespace {

// libcurl's CURLE_COULDNT_CONNECT: the connection was refused or never made.
constexpr int couldNotConnect = 7;

}  // namespace

bool failedBeforeSending(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const HTTPHubAnswerer::AnswerError& e) {
    return e.kind == HTTPHubAnswerer::AnswerError::Case::noToken;
  } catch (const URLError& e) {
    // A connection that was not the hub's got nothing either.
    return e.code() == couldNotConnect || e.peer().has_value();
  } catch (...) {
  }
  return false;
}

}  // namespace velmo
