#include "Platform/Cloud/CloudError.h"

namespace velmo {

struct CloudError::Details {
  CloudErrorCode code;
  std::string message;
  std::vector<ItemError> partialErrors;
  std::string text;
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
const char* CloudError::what() const noexcept { return details_->text.c_str(); }

bool CloudError::operator==(const CloudError& other) const noexcept {
  return details_ == other.details_ ||
         (code() == other.code() && message() == other.message() && partialErrors() == other.partialErrors());
}

}  // namespace velmo
