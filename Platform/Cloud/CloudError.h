#pragma once
// The errors of the cloud database, in the cloud platform's own domain and codes, so that what
// the bridge logs ("CKErrorDomain 26") reads the same as on the phone's side of the zone.

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

enum class CloudErrorCode : int {
  internalError = 1,
  partialFailure = 2,  // some items of a batch failed; see partialErrors()
  networkUnavailable = 3,
  networkFailure = 4,
  badContainer = 5,
  notAuthenticated = 9,
  unknownItem = 11,  // the record is not there
  invalidArguments = 12,
  changeTokenExpired = 21,
  zoneBusy = 23,  // the database stayed locked by another writer
  zoneNotFound = 26,
  limitExceeded = 27,  // more than the reader takes or the zone keeps
  userDeletedZone = 28,
};

class CloudError : public std::exception {
 public:
  static constexpr std::string_view domain = "CKErrorDomain";

  struct ItemError;

  // `message` is the error's localized description; empty when it has none.
  explicit CloudError(CloudErrorCode code, std::string message = {});
  // A partial failure: one error per failed item (record name, zone or subscription id), in
  // the order the batch met them.
  static CloudError partialFailure(std::vector<ItemError> items, std::string message = {});

  CloudErrorCode code() const noexcept;
  int codeNumber() const noexcept { return static_cast<int>(code()); }
  const std::string& message() const noexcept;
  const std::vector<ItemError>& partialErrors() const noexcept;

  // "CKErrorDomain 26", followed by ": " and the message when there is one.
  const char* what() const noexcept override;

  // The wait the service asked for before the next request (THROTTLED or TRY_AGAIN_LATER with
  // a retryAfter, or after an answer too large or too slow to take), as what is left of it;
  // nothing for an error that asks for none.
  const std::optional<std::chrono::seconds>& retryAfter() const noexcept;
  // Nothing was sent: the database refused the call itself, as such a wait had not passed.
  bool unsent() const noexcept;
  // This error, asking for the wait.
  CloudError waiting(std::chrono::seconds retryAfter, bool unsent = false) const;

  bool operator==(const CloudError& other) const noexcept;

 private:
  struct Details;
  explicit CloudError(std::shared_ptr<const Details> details) : details_(std::move(details)) {}

  // Shared and immutable, so copying an error never throws.
  std::shared_ptr<const Details> details_;
};

struct CloudError::ItemError {
  std::string item;
  CloudError error;
  bool operator==(const ItemError&) const = default;
};

}  // namespace velmo
