#pragma once
// The user's private cloud database itself, over the cloud's web services (HTTPS): the API
// token of the container and the signed-in user's web auth token in every request. Each
// operation is one or more POSTs: saves replace records whole (forceReplace), each field with
// its type, deletions skip the change tag (forceDelete), nothing is atomic, and a batch goes out
// in requests of at most 200 operations with one operation per record each. A record refused as
// a bad request goes once more with its fields untyped, as earlier builds wrote them, for a
// zone whose schema such writes made.
//
// The web auth token lives in the token store and is good for one round trip: each request
// holds the store from reading the token to keeping the one the answer brings, so one request at
// a time goes out with it. An answer that the user must sign in again (AUTHENTICATION_REQUIRED)
// removes it, the store keeping that the service signed the user out; without one every
// operation fails as notAuthenticated, sending nothing.
//
// A service's wait (retryAfter) is kept: until it has passed, every operation fails at once as
// zoneBusy with what is left of the wait, sending nothing. So is one after an answer too large
// for its request (a page holds few records, so a few MB) or slower than the exchange's
// deadline. Every other service error and libcurl failure maps to one CloudError as
// WebServicesCoding::cloudError and transportError say.
//
// Calls block their thread for their exchanges (the URL session runs on a thread of its own) and
// run one at a time.

#include "Platform/Cloud/CloudDatabase.h"
#include "Platform/Cloud/CloudRules.h"
#include "Platform/Cloud/WebServices/WebAuthTokenStore.h"
#include "Platform/Cloud/WebServices/WebServicesClient.h"
#include "Platform/Cloud/WebServices/WebServicesCoding.h"
#include "Platform/Time/Clock.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace velmo {

class WebServicesCloudDatabase final : public CloudDatabase {
 public:
  struct Options {
    WebServicesClient::Options service;
    std::shared_ptr<WebAuthTokenStore> tokens;
    // The kinds of our records' fields, which decide over the types an answer gives.
    WebServicesCoding::FieldSchema schema;
    std::size_t pageSize = WebServicesCoding::pageSize;  // 1 to 200; the cap of a page's answer follows
    Clock* clock = &Clock::system();                     // counts the service's waits
  };

  // Throws as WebServicesClient does, and invalidArguments without a token store.
  explicit WebServicesCloudDatabase(Options options, WebServicesClient::Send send = {});
  ~WebServicesCloudDatabase() override;

  void saveZone(std::string_view zone) override;
  CloudModifyResult modifyRecords(std::string_view zone, std::span<const CloudRecord> saving,
                                  std::span<const std::string> deleting) override;
  using CloudDatabase::recordZoneChanges;
  // A token of the local databases has expired here.
  CloudZoneChanges recordZoneChanges(std::string_view zone, const std::optional<ChangeToken>& since,
                                     const std::optional<std::set<std::string>>& desiredKeys,
                                     const CloudFieldLimit& limit) override;
  std::vector<CloudItemResult> saveSubscriptions(std::span<const QuerySubscription> subscriptions) override;

  // Removes the zone with its records, as the user can; zoneNotFound when there is none.
  void deleteZone(std::string_view zone);

 private:
  // One POST to the private database with the stored token, taking an answer of at most
  // `maxAnswerBytes`; the answer's token kept before it returns.
  WebServicesClient::Answer post(std::string_view operation, std::string body,
                                 std::size_t maxAnswerBytes = WebServicesCoding::maxAnswerBytes);
  void modifyZone(std::string_view operationType, std::string_view zone);
  // Starts the service's wait when the error asks for one.
  void noteWait(const WebServicesCoding::ServiceError& error);
  void noteWait(std::chrono::seconds wait);

  Options options_;
  std::unique_ptr<WebServicesClient> client_;
  std::mutex mutex_;
  WebServicesCoding::ChangesEndpoint changes_ = WebServicesCoding::ChangesEndpoint::recordsChanges;
  Clock::time_point notBefore_{};
};

}  // namespace velmo
