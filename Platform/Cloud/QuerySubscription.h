#pragma once
// A standing query on one record type of a zone: when a matching record is created (or
// updated, when asked), the cloud sends the subscribed devices a notification built from the
// localisation keys and the record's readable fields.

#include <optional>
#include <string>
#include <vector>

namespace velmo {

struct QuerySubscription {
  // The records that match: the text field `key` equals `value`.
  struct FieldEquals {
    std::string key;
    std::string value;
    bool operator==(const FieldEquals&) const = default;
  };

  struct NotificationInfo {
    std::optional<std::string> titleLocalizationKey;
    // Names of the record fields whose values fill the title; absent means none at all.
    std::optional<std::vector<std::string>> titleLocalizationArgs;
    std::optional<std::string> alertLocalizationKey;
    std::optional<std::vector<std::string>> alertLocalizationArgs;
    std::optional<std::string> soundName;
    bool shouldSendMutableContent = false;
    bool operator==(const NotificationInfo&) const = default;
  };

  std::string subscriptionID;
  std::string recordType;
  FieldEquals predicate;
  std::string zone;
  bool firesOnRecordCreation = false;
  bool firesOnRecordUpdate = false;
  NotificationInfo notificationInfo;

  bool operator==(const QuerySubscription&) const = default;
};

}  // namespace velmo
