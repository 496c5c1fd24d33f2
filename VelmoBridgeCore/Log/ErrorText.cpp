/*
 * Reduces errors to short texts for the log and picks out the two facts callers act on: whose
 * socket answered, and how long the store wants them to wait. Exception pointers are rethrown to
 * recover their type, then the reference overload tries the known types in turn. A null pointer or
 * an unknown exception falls through to a fixed text or to nothing.
 */
#include "VelmoBridgeCore/Log/ErrorText.h"

#include "VelmoBridgeCore/Hub/HTTPHubAnswerer.h"
#include "VelmoBridgeCore/Hub/HTTPHubEventSource.h"
#include "VelmoBridgeCore/Store/InMemoryAlertStore.h"
#include "VelmoBridgeCore/Store/ReplyStore.h"
#include "Platform/Cloud/CloudError.h"
#include "Platform/URLSession/URLError.h"
#include "VelmoShared/Cloud/CloudKitAlertStore.h"
#include "VelmoShared/Coding/VelmoJSON.h"

#include <boost/system/system_error.hpp>

#include <filesystem>
#include <string_view>

namespace velmo {
namespace {

std::string text(std::string_view domain, long long code) { return std::string(domain) + " " + std::to_string(code); }

// The code of an own error's case: the HTTP status where it carries one, else a number of its
// own that no status takes.
int caseCode(int status, int caseNumber, bool isStatus) { return isStatus ? status : caseNumber; }

}  // namespace

std::string errorText(const std::exception& error) {
  if (const auto* e = dynamic_cast<const CloudError*>(&error)) return text(CloudError::domain, e->codeNumber());
  if (const auto* e = dynamic_cast<const URLError*>(&error)) return text(URLError::domain, e->code());
  if (const auto* e = dynamic_cast<const HTTPHubEventSource::SourceError*>(&error)) {
    using Case = HTTPHubEventSource::SourceError::Case;
    // A 503 gives "HTTPHubEventSource.SourceError 503", a missing token gives code 1, and a status
    // error without an HTTP response gives -1.
    return text("HTTPHubEventSource.SourceError", caseCode(e->statusCode, 1, e->kind == Case::status));
  }
  if (const auto* e = dynamic_cast<const HTTPHubAnswerer::AnswerError*>(&error)) {
    using Case = HTTPHubAnswerer::AnswerError::Case;
    // Three outcomes share one code: the status itself, 1 without a token, and 2 for any other
    // kind.
    return text("HTTPHubAnswerer.AnswerError",
                caseCode(e->statusCode, e->kind == Case::noToken ? 1 : 2, e->kind == Case::status));
  }
  if (dynamic_cast<const ReplyStoreError*>(&error)) return text("ReplyStoreError", 0);
  if (dynamic_cast<const InMemoryAlertStore::Failure*>(&error)) return text("InMemoryAlertStore.Failure", 0);
  if (dynamic_cast<const CloudKitReplyError*>(&error)) return text("CloudKitReplyError", 0);
  if (dynamic_cast<const DecodeError*>(&error)) return text("DecodeError", 0);
  // These two carry a standard or Boost error code, so the category's name serves as the domain.
  if (const auto* e = dynamic_cast<const std::filesystem::filesystem_error*>(&error)) {
    return text(e->code().category().name(), e->code().value());
  }
  if (const auto* e = dynamic_cast<const boost::system::system_error*>(&error)) {
    return text(e->code().category().name(), e->code().value());
  }
  return text("velmo", 0);
}

std::string errorText(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return errorText(e);
  } catch (...) {
  }
  // Reached for null and for a thrown object not derived from std::exception; the text equals that
  // of an unrecognised std::exception.
  return text("velmo", 0);
}

std::string hubFailureLine(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const URLError& e) {
    // A URLError without a peer leaves this handler and gets the general line below, for example
    // "hub unreachable: curl 7".
    if (const std::optional<URLError::Peer>& peer = e.peer()) {
      if (peer->anotherUser) return "hub on " + peer->hostAndPort() + " belongs to another user; not connecting";
      return "cannot tell whose hub is on " + peer->hostAndPort() + "; not connecting";
    }
  } catch (...) {
  }
  return "hub unreachable: " + errorText(error);
}

std::optional<StoreWait> storeWaitOf(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const CloudError& cloud) {
    // A cloud error that names no wait gives nothing, the same as an error of another type, so
    // absence does not mean success.
    if (cloud.retryAfter()) return StoreWait{*cloud.retryAfter(), cloud.unsent()};
  } catch (...) {
  }
  return std::nullopt;
}

}  // namespace velmo
