#include "Platform/Cloud/WebServices/WebServicesCloudDatabase.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>

namespace velmo {
namespace {

namespace Coding = WebServicesCoding;
using Coding::ServiceError;

bool isUTF8(std::string_view text) {
  try {
    (void)nlohmann::json(text).dump();
    return true;
  } catch (const nlohmann::json::type_error&) {
    return false;
  }
}

CloudError storeError(std::string_view doing, const std::exception& error) {
  return CloudError(CloudErrorCode::internalError, "cannot " + std::string(doing) + " the web auth token: " + error.what());
}

}  // namespace

WebServicesCloudDatabase::WebServicesCloudDatabase(Options options, WebServicesClient::Send send)
    : options_(std::move(options)) {
  if (!options_.tokens) throw CloudError(CloudErrorCode::invalidArguments, "no web auth token store");
  options_.pageSize = std::clamp<std::size_t>(options_.pageSize, 1, Coding::maxOperations);
  if (!options_.clock) options_.clock = &Clock::system();
  client_ = std::make_unique<WebServicesClient>(options_.service, std::move(send));
}

WebServicesCloudDatabase::~WebServicesCloudDatabase() = default;

void WebServicesCloudDatabase::noteWait(const ServiceError& error) {
  if (error.retryAfter) noteWait(*error.retryAfter);
}

void WebServicesCloudDatabase::noteWait(std::chrono::seconds wait) {
  notBefore_ = std::max(notBefore_, addSaturating(options_.clock->now(), wait));
}

WebServicesClient::Answer WebServicesCloudDatabase::post(std::string_view operation, std::string body,
                                                         std::size_t maxAnswerBytes) {
  if (const auto now = options_.clock->now(); now < notBefore_) {
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(notBefore_ - now).count();
    throw CloudError(CloudErrorCode::zoneBusy,
                     "the cloud asked to wait; " + std::to_string(seconds) + " s to go before the next request")
        .waiting(std::chrono::seconds(seconds), true);
  }
  std::unique_ptr<WebAuthTokenStore::Hold> hold;
  std::optional<std::string> token;
  try {
    hold = options_.tokens->hold();
    token = options_.tokens->load();
  } catch (const std::exception& error) {
    throw storeError("read", error);
  }
  if (!token) throw CloudError(CloudErrorCode::notAuthenticated, "not signed in to the cloud: velmo cloud sign-in");

  WebServicesClient::Answer answer;
  try {
    answer = client_->exchange("POST", "private", operation, token, std::move(body), maxAnswerBytes);
  } catch (const CloudError& error) {
    // An answer too large or too slow is not asked for again at once.
    if (error.retryAfter()) noteWait(*error.retryAfter());
    throw;
  }
  // Before anything else: the token sent is spent.
  try {
    if (answer.nextToken && answer.nextToken != token) options_.tokens->save(*answer.nextToken);
    if (answer.failure && answer.failure->code == "AUTHENTICATION_REQUIRED") options_.tokens->signOutByService();
  } catch (const std::exception& error) {
    throw storeError("keep", error);
  }
  if (answer.failure) noteWait(*answer.failure);
  return answer;
}

void WebServicesCloudDatabase::modifyZone(std::string_view operationType, std::string_view zone) {
  CloudRules::checkZoneName(zone);
  const std::lock_guard lock(mutex_);
  auto answer = post("zones/modify", Coding::zonesModify(operationType, zone));
  std::optional<ServiceError> error = answer.failure;
  if (!error) error = Coding::zoneResult(*answer.body, zone);
  if (!error) return;
  // What making a zone that is there gives is not stated: success, or EXISTS taken as one.
  if (operationType == "create" && error->code == "EXISTS") return;
  throw Coding::cloudError(*error);
}

void WebServicesCloudDatabase::saveZone(std::string_view zone) { modifyZone("create", zone); }

void WebServicesCloudDatabase::deleteZone(std::string_view zone) { modifyZone("delete", zone); }

CloudModifyResult WebServicesCloudDatabase::modifyRecords(std::string_view zone, std::span<const CloudRecord> saving,
                                                          std::span<const std::string> deleting) {
  CloudRules::checkZoneName(zone);
  const std::lock_guard lock(mutex_);
  CloudModifyResult result;
  // Saves first, then deletions, as the interface orders them; each to the result it fills.
  std::vector<Coding::RecordOperation> operations;
  std::vector<CloudItemResult*> targets;
  result.saved.reserve(saving.size());
  result.deleted.reserve(deleting.size());
  for (const auto& record : saving) {
    result.saved.push_back({record.name, Coding::problem(record)});
    if (!result.saved.back().error) operations.push_back({&record, {}});
  }
  for (const auto& name : deleting) {
    // No record can have a name the service would not take.
    std::optional<CloudError> error;
    if (name.empty() || !isUTF8(name)) error = CloudRules::unknownItem(name);
    result.deleted.push_back({name, std::move(error)});
    if (!result.deleted.back().error) operations.push_back({nullptr, name});
  }
  for (auto& item : result.saved) {
    if (!item.error) targets.push_back(&item);
  }
  for (auto& item : result.deleted) {
    if (!item.error) targets.push_back(&item);
  }

  bool sentOne = false;
  std::optional<CloudError> stopped;  // the later requests' items get the error that ended a request
  // Sends the operations of these indexes; gives the saves refused as bad requests.
  const auto send = [&](const std::vector<std::size_t>& which) {
    std::vector<std::size_t> refused;
    std::vector<std::string_view> names;
    for (const std::size_t i : which) names.push_back(operations[i].name());
    for (const auto& batch : Coding::batches(names)) {
      if (stopped) {
        for (const std::size_t k : batch) targets[which[k]]->error = stopped;
        continue;
      }
      std::vector<Coding::RecordOperation> part;
      for (const std::size_t k : batch) part.push_back(operations[which[k]]);
      // Nothing has changed yet: the call as a whole fails. Else what was saved stays known,
      // and this request's items and the later ones get the error.
      const auto stop = [&](const CloudError& error) {
        if (!sentOne) throw error;
        stopped = error;
        for (const std::size_t k : batch) targets[which[k]]->error = error;
      };
      WebServicesClient::Answer answer;
      try {
        std::string request = Coding::recordsModify(zone, part);
        const std::size_t most = Coding::modifyAnswerBytes(request.size(), part.size());
        answer = post("records/modify", std::move(request), most);
      } catch (const CloudError& error) {
        // A transfer that failed, or a wait an earlier request's item asked for.
        stop(error);
        continue;
      }
      if (answer.failure) {
        // What a missing zone gives is not stated: per item, or the whole request as not found.
        if (answer.status == 404) {
          for (const std::size_t k : batch) targets[which[k]]->error = CloudRules::zoneNotFound(zone);
          sentOne = true;
          continue;
        }
        stop(Coding::cloudError(*answer.failure));
        continue;
      }
      sentOne = true;
      const auto results = Coding::modifyResults(*answer.body, part);
      for (std::size_t j = 0; j < batch.size(); ++j) {
        const std::size_t i = which[batch[j]];
        targets[i]->error.reset();
        if (!results[j]) continue;
        noteWait(*results[j]);
        // A forced delete of a missing record answers NOT_FOUND, which is unknownItem (not
        // stated; a service that answered success instead would report the deletion done).
        targets[i]->error = Coding::cloudError(*results[j]);
        if (operations[i].saving && !operations[i].untyped && results[j]->code == "BAD_REQUEST") refused.push_back(i);
      }
    }
    return refused;
  };
  std::vector<std::size_t> all(operations.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  // A zone whose schema a build without types made (STRING where ours says BYTES) refuses the
  // typed fields; such a record goes again the way that build wrote it.
  const std::vector<std::size_t> refused = send(all);
  for (const std::size_t i : refused) operations[i].untyped = true;
  if (!refused.empty()) send(refused);
  return result;
}

CloudZoneChanges WebServicesCloudDatabase::recordZoneChanges(std::string_view zone,
                                                             const std::optional<ChangeToken>& since,
                                                             const std::optional<std::set<std::string>>& desiredKeys,
                                                             const CloudFieldLimit& limit) {
  CloudRules::checkZoneName(zone);
  const std::lock_guard lock(mutex_);
  if (since && !since->syncToken()) throw CloudRules::changeTokenExpired();
  const std::optional<std::string> syncToken = since ? since->syncToken() : std::nullopt;
  for (;;) {
    auto answer =
        post(Coding::path(changes_), Coding::changesRequest(changes_, zone, syncToken, desiredKeys, options_.pageSize),
             Coding::pageAnswerBytes(options_.pageSize));
    if (answer.failure) {
      // records/changes may be gone in favour of changes/zone (not stated); an answer of not
      // found that is not about the zone moves this database over for good.
      if (changes_ == Coding::ChangesEndpoint::recordsChanges && answer.status == 404 &&
          answer.failure->code != "ZONE_NOT_FOUND") {
        changes_ = Coding::ChangesEndpoint::changesZone;
        continue;
      }
      throw Coding::cloudError(*answer.failure, syncToken.has_value());
    }
    auto page = Coding::changesPage(changes_, *answer.body, zone, desiredKeys, limit, options_.schema,
                                    syncToken.has_value());
    std::optional<ChangeToken> token;
    if (page.syncToken) {
      token = ChangeToken::sync(*page.syncToken);
    } else if (since) {
      token = since;  // an answer without a token leaves the position where it was
    }
    if (!token) throw CloudError(CloudErrorCode::internalError, "the cloud's page of changes has no usable sync token");
    return CloudZoneChanges{std::move(page.changed), std::move(page.deleted), std::move(*token), page.moreComing};
  }
}

std::vector<CloudItemResult> WebServicesCloudDatabase::saveSubscriptions(std::span<const QuerySubscription> subscriptions) {
  const std::lock_guard lock(mutex_);
  std::vector<CloudItemResult> results;
  // What each subscription is to be sent as next. The service has no "save over": create, and
  // update the ones that answer EXISTS. The title's keys and mutable content are not in the
  // reference: sent, and left out for a subscription that is refused with them.
  struct Pending {
    std::size_t index;
    Coding::SubscriptionOperation operation;
  };
  std::vector<Pending> pending;
  for (std::size_t i = 0; i < subscriptions.size(); ++i) {
    results.push_back({subscriptions[i].subscriptionID, CloudRules::problem(subscriptions[i])});
    if (!results.back().error) pending.push_back({i, {"create", &subscriptions[i], false}});
  }
  bool sentOne = false;
  // Each round moves an item from create to update or from every key to the listed ones, once.
  for (int round = 0; round < 4 && !pending.empty(); ++round) {
    std::vector<Pending> next;
    std::vector<std::string_view> names;
    for (const auto& item : pending) names.push_back(item.operation.subscription->subscriptionID);
    for (const auto& batch : Coding::batches(names)) {
      std::vector<Coding::SubscriptionOperation> part;
      for (const std::size_t k : batch) part.push_back(pending[k].operation);
      auto answer = post("subscriptions/modify", Coding::subscriptionsModify(part));
      if (answer.failure) {
        const CloudError error = Coding::cloudError(*answer.failure);
        if (!sentOne) throw error;
        for (const std::size_t k : batch) results[pending[k].index].error = error;
        continue;
      }
      sentOne = true;
      const auto outcomes = Coding::subscriptionResults(*answer.body, part);
      for (std::size_t j = 0; j < batch.size(); ++j) {
        Pending item = pending[batch[j]];
        auto& result = results[item.index];
        result.error.reset();
        if (!outcomes[j]) continue;
        const ServiceError& error = *outcomes[j];
        noteWait(error);
        if (error.code == "EXISTS" && item.operation.operationType == "create") {
          item.operation.operationType = "update";
          next.push_back(item);
        } else if (error.code == "BAD_REQUEST" && !item.operation.listedKeysOnly) {
          item.operation.listedKeysOnly = true;
          next.push_back(item);
        }
        result.error = Coding::cloudError(error);
      }
    }
    pending = std::move(next);
  }
  return results;
}

}  // namespace velmo
