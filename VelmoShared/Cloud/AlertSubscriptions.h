#pragma once
// The query subscriptions that wake the phone when an alert record of one kind appears in the
// zone. The notification's texts are localisation keys that the phone fills from its own string
// table with the record's readable fields; mutable content lets the phone's extension replace
// them with texts made from the opened record. Saved by the phone app only.

#include "Platform/Cloud/CloudDatabase.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

struct AlertSubscriptions {
  static constexpr std::string_view permissionID = "velmo-permission";
  static constexpr std::string_view questionID = "velmo-question";
  static constexpr std::string_view testID = "velmo-test";
  static constexpr std::string_view messageID = "velmo-message";

  struct LocalizationKey {
    static constexpr std::string_view title = "VELMO_ALERT_TITLE";
    static constexpr std::string_view permission = "VELMO_ALERT_PERMISSION";
    static constexpr std::string_view question = "VELMO_ALERT_QUESTION";
    static constexpr std::string_view testTitle = "VELMO_ALERT_TEST_TITLE";
    static constexpr std::string_view test = "VELMO_ALERT_TEST";
    static constexpr std::string_view messageTitle = "VELMO_MESSAGE_TITLE";
    static constexpr std::string_view message = "VELMO_MESSAGE_BODY";
  };

  static constexpr std::size_t maxDescriptionLength = 200;

  // Permission, question, test and message, in this order; only the message one also fires
  // when its record is updated.
  static std::vector<QuerySubscription> make();

  // All four in one call; the call's error or the first subscription that failed is thrown.
  static void save(std::string_view containerIdentifier);
  static void save(CloudDatabase& database);

  // One at a time, each tried twice: the id and description of every subscription that failed
  // both times; empty when all were saved. A missing zone stops at once and is thrown (the
  // zone is the alert store's to make).
  static std::map<std::string, std::string> saveEach(std::string_view containerIdentifier);
  static std::map<std::string, std::string> saveEach(CloudDatabase& database);

  // "CKError 26: message", for a partial failure that of its first item error; without a
  // message no ": "; at most 200 characters.
  static std::string describe(const CloudError& error);
};

}  // namespace velmo
