/*
 * Builds cloud errors and reads them back. The constructor, partialFailure() and waiting() each
 * fill a new Details block that is not altered afterwards, and the accessors return what it holds.
 * The text for what() is composed when the error is made, so reading it needs no allocation.
 */
#include "Platform/Cloud/CloudError.h"

#include <algorithm>

namespace velmo {

// Defined here rather than in the class because ItemError itself holds a CloudError and is
// complete only after it.
struct CloudError::Details {
  CloudErrorCode code;
  std::string message;
  std::vector<ItemError> partialErrors;
  std::string text;
  std::optional<std::chrono::seconds> retryAfter{};
  bool unsent = false;
};

namespace {

std::string textOf(CloudErrorCode code, const std::string& message) {
  std::string text(CloudError::domain);
  text += ' ';
  text += std::to_string(static_cast<int>(code));
  if (!message.empty()) text += ": " + message;
  return text;
}

}  // namespace

CloudError::CloudError(CloudErrorCode code, std::string message) {
  // Composed before the message is moved from. Code 26 with the message "gone" gives
  // "CKErrorDomain 26: gone".
  auto text = textOf(code, message);
  details_ = std::make_shared<const Details>(Details{code, std::move(message), {}, std::move(text)});
}

CloudError CloudError::partialFailure(std::vector<ItemError> items, std::string message) {
  auto text = textOf(CloudErrorCode::partialFailure, message);
  return CloudError(std::make_shared<const Details>(
      Details{CloudErrorCode::partialFailure, std::move(message), std::move(items), std::move(text)}));
}

CloudErrorCode CloudError::code() const noexcept { return details_->code; }
const std::string& CloudError::message() const noexcept { return details_->message; }
const std::vector<CloudError::ItemError>& CloudError::partialErrors() const noexcept {
  return details_->partialErrors;
}
// The pointer stays valid as long as some copy of the error holds the block.
const char* CloudError::what() const noexcept { return details_->text.c_str(); }
const std::optional<std::chrono::seconds>& CloudError::retryAfter() const noexcept { return details_->retryAfter; }
bool CloudError::unsent() const noexcept { return details_->unsent; }

CloudError CloudError::waiting(std::chrono::seconds retryAfter, bool unsent) const {
  // Works on a copy, since other errors may share the block. A negative wait becomes 0.
  Details details = *details_;
  details.retryAfter = std::max(retryAfter, std::chrono::seconds(0));
  details.unsent = unsent;
  return CloudError(std::make_shared<const Details>(std::move(details)));
}

bool CloudError::operator==(const CloudError& other) const noexcept {
  // The same block settles it at once. The composed text is not compared, as it follows from code
  // and message.
  return details_ == other.details_ ||
         (code() == other.code() && message() == other.message() && partialErrors() == other.partialErrors() &&
          retryAfter() == other.retryAfter() && unsent() == other.unsent());
}

}  // namespace velmo
