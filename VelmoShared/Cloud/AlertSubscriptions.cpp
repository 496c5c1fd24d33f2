/*
 * Describes the phone's query subscriptions and saves them to a cloud database. Both ways of
 * saving start from the list that make builds: save sends it in one call and throws on the first
 * failure, while saveEach sends one subscription per call and collects what failed. The overloads
 * that take a container identifier open its private database and pass it on.
 */
#include "VelmoShared/Cloud/AlertSubscriptions.h"

#include "VelmoShared/Cloud/AlertSchema.h"
#include "VelmoShared/Cloud/CloudKitAlertStore.h"
#include "VelmoShared/Text/Text.h"
#include "VelmoShared/Home/VelmoEnvironment.h"

#include "VelmoShared/Cloud/CloudContainer.h"

namespace velmo {
namespace {

using Key = AlertSubscriptions::LocalizationKey;
using Arguments = std::optional<std::vector<std::string>>;

// The predicate pairs the record's readable kind field with one kind, so that field must stay
// unsealed. The argument lists hold field names, not texts; nullopt means that the localised
// string takes no arguments.
QuerySubscription subscription(std::string_view id, std::string_view kind, bool firesOnUpdate,
                               std::string_view title, Arguments titleArguments, std::string_view body,
                               Arguments bodyArguments) {
  QuerySubscription s;
  s.subscriptionID = id;
  s.recordType = AlertSchema::recordType;
  s.predicate = {std::string(AlertSchema::Field::kind), std::string(kind)};
  s.zone = AlertSchema::zoneName;
  s.firesOnRecordCreation = true;
  s.firesOnRecordUpdate = firesOnUpdate;
  s.notificationInfo.titleLocalizationKey = std::string(title);
  s.notificationInfo.titleLocalizationArgs = std::move(titleArguments);
  s.notificationInfo.alertLocalizationKey = std::string(body);
  s.notificationInfo.alertLocalizationArgs = std::move(bodyArguments);
  s.notificationInfo.soundName = "default";
  s.notificationInfo.shouldSendMutableContent = true;
  return s;
}

void saveOne(CloudDatabase& database, const QuerySubscription& subscription) {
  // A save can return normally and still carry an error for its item, so the results have to be
  // looked at as well.
  for (const auto& result : database.saveSubscriptions(std::span(&subscription, 1))) {
    if (result.error) throw *result.error;
  }
}

std::shared_ptr<CloudDatabase> privateDatabase(std::string_view containerIdentifier) {
  return CloudContainer::privateDatabase(containerIdentifier, processEnvironment());
}

}  // namespace

std::vector<QuerySubscription> AlertSubscriptions::make() {
  const std::vector<std::string> agent{std::string(AlertSchema::Field::agent)};
  const std::vector<std::string> agentAndLabel{std::string(AlertSchema::Field::agent),
                                               std::string(AlertSchema::Field::label)};
  // The kind texts here must match what the record builders write in the kind field, or the
  // subscription matches no record. The test entry passes no arguments, so its texts do not depend
  // on the record's fields.
  return {
      subscription(permissionID, "permission", false, Key::title, agent, Key::permission, agentAndLabel),
      subscription(questionID, "question", false, Key::title, agent, Key::question, agentAndLabel),
      subscription(testID, "test", false, Key::testTitle, std::nullopt, Key::test, std::nullopt),
      subscription(messageID, "message", true, Key::messageTitle, agent, Key::message, std::nullopt),
  };
}

// The temporary shared_ptr lives until the end of the full expression, which keeps the database
// open for the whole save.
void AlertSubscriptions::save(std::string_view containerIdentifier) { save(*privateDatabase(containerIdentifier)); }

void AlertSubscriptions::save(CloudDatabase& database) {
  for (const auto& result : database.saveSubscriptions(make())) {
    // Throwing here does not undo other subscriptions of the same call that were already saved.
    if (result.error) throw *result.error;
  }
}

std::map<std::string, std::string> AlertSubscriptions::saveEach(std::string_view containerIdentifier) {
  return saveEach(*privateDatabase(containerIdentifier));
}

std::map<std::string, std::string> AlertSubscriptions::saveEach(CloudDatabase& database) {
  std::map<std::string, std::string> failures;
  for (const auto& subscription : make()) {
    try {
      saveOne(database, subscription);
      // A first success skips the second attempt below.
      continue;
    } catch (const CloudError& error) {
      // The missing zone is shared by all the subscriptions, so trying again or going on to the
      // next would not help. Other cloud errors fall through to the second attempt.
      if (CloudKitAlertErrors::isZoneMissing(error)) throw;
    }
    try {
      saveOne(database, subscription);
    } catch (const CloudError& error) {
      // The description is of the second attempt's error; that of the first is dropped.
      failures.insert_or_assign(subscription.subscriptionID, describe(error));
    }
  }
  return failures;
}

std::string AlertSubscriptions::describe(const CloudError& error) {
  // The outer error's own code and message are left out, since the item's error says more. The
  // recursion also unwraps an item that is itself a partial failure.
  if (!error.partialErrors().empty()) return describe(error.partialErrors().front().error);
  // The cloud domain is written short, as the phone shows it.
  std::string text = "CKError " + std::to_string(error.codeNumber());
  if (!error.message().empty()) text += ": " + error.message();
  // The cut comes after joining, so the limit covers the code too: "CKError 26: " takes 12
  // characters and leaves 188 for the message.
  return Text::prefix(text, maxDescriptionLength);
}

}  // namespace velmo
