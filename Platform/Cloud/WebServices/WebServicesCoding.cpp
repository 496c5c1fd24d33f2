#include "Platform/Cloud/WebServices/WebServicesCoding.h"

#include "Platform/Cloud/CloudRules.h"
#include "VelmoShared/Coding/Base64.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmo::WebServicesCoding {
namespace {

using json = nlohmann::json;

// Ends a parse that nests too deeply.
struct TooDeep {};

const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> textMember(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

bool flag(const json& object, std::string_view key) {
  const json* value = member(object, key);
  return value && value->is_boolean() && value->get<bool>();
}

// Seconds, rounded up and at most maxRetryAfter. The reference does not give the unit; seconds
// is what third-party clients read, and the cap keeps a misread from stalling for hours.
std::optional<std::chrono::seconds> retryAfterOf(const json& entry) {
  const json* value = member(entry, "retryAfter");
  if (!value || !value->is_number()) return std::nullopt;
  const double seconds = value->get<double>();
  if (!std::isfinite(seconds) || seconds < 0) return std::nullopt;
  const double capped = std::min(std::ceil(seconds), static_cast<double>(maxRetryAfter.count()));
  return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(capped));
}

// The entry's error, when it is a service error dictionary.
std::optional<ServiceError> entryError(const json& entry) {
  auto code = textMember(entry, "serverErrorCode");
  if (!code) return std::nullopt;
  return ServiceError{std::move(*code), textMember(entry, "reason").value_or(""), retryAfterOf(entry),
                      textMember(entry, "redirectURL")};
}

ServiceError missingResult(std::string_view what, std::string_view name) {
  return ServiceError{"", "the answer has no result for " + std::string(what) + " " + std::string(name), {}, {}};
}

std::optional<std::string> zoneNameOf(const json& entry) {
  const json* zoneID = member(entry, "zoneID");
  return zoneID ? textMember(*zoneID, "zoneName") : std::nullopt;
}

// The entry of each name: the one at its index when it names it, else the first unused one of
// that name. The reference implies but does not state that entries come in request order.
std::vector<const json*> match(const json* entries, std::span<const std::string_view> names,
                               const std::function<std::optional<std::string>(const json&)>& nameOf) {
  std::vector<const json*> out(names.size(), nullptr);
  if (!entries || !entries->is_array()) return out;
  std::vector<bool> used(entries->size(), false);
  const auto named = [&](std::size_t at, std::string_view name) {
    return !used[at] && nameOf((*entries)[at]) == name;
  };
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::optional<std::size_t> found;
    if (i < entries->size() && named(i, names[i])) {
      found = i;
    } else {
      for (std::size_t at = 0; at < entries->size() && !found; ++at) {
        if (named(at, names[i])) found = at;
      }
    }
    if (found) {
      used[*found] = true;
      out[i] = &(*entries)[*found];
    }
  }
  return out;
}

json zoneID(std::string_view zone) { return json{{"zoneName", zone}}; }

// The field as written: its value and its type. A service that infers a missing type takes
// base64 for STRING and a date for INT64, and refuses both where the zone's schema says BYTES
// and TIMESTAMP; `typed` false writes the value alone, as builds before did.
json fieldValue(const CloudValue& value, bool typed) {
  json field;
  const char* type = "STRING";
  if (const auto* text = std::get_if<std::string>(&value)) {
    field["value"] = *text;
  } else if (const auto* date = std::get_if<CloudDate>(&value)) {
    // Whole milliseconds, as the service keeps dates.
    field["value"] = std::chrono::floor<std::chrono::milliseconds>(date->time_since_epoch()).count();
    type = "TIMESTAMP";
  } else {
    field["value"] = Base64::encode(std::get<CloudBytes>(value));
    type = "BYTES";
  }
  if (typed) field["type"] = type;
  return field;
}

json recordJSON(const CloudRecord& record, bool typed = true) {
  json fields = json::object();
  for (const auto& [key, value] : record.fields) fields[key] = fieldValue(value, typed);
  return json{{"recordName", record.name}, {"recordType", record.type}, {"fields", std::move(fields)}};
}

std::string dumped(const json& body) { return body.dump(); }

// The size the value will have once decoded, known before it is; nothing when it is not
// base64's length.
std::optional<std::size_t> decodedSize(std::string_view base64) {
  if (base64.size() % 4 != 0) return std::nullopt;
  std::size_t size = base64.size() / 4 * 3;
  if (base64.ends_with("==")) {
    size -= 2;
  } else if (base64.ends_with('=')) {
    size -= 1;
  }
  return size;
}

// Milliseconds that a point in time of ours can hold.
constexpr std::int64_t maxMilliseconds = std::numeric_limits<std::int64_t>::max() / 1'000'000;

std::optional<CloudDate> dateOf(const json& value) {
  std::int64_t milliseconds = 0;
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    milliseconds = value.get<std::int64_t>();
  } else if (value.is_number_unsigned()) {
    const auto unsignedValue = value.get<std::uint64_t>();
    if (unsignedValue > static_cast<std::uint64_t>(maxMilliseconds)) return std::nullopt;
    milliseconds = static_cast<std::int64_t>(unsignedValue);
  } else if (value.is_number_float()) {
    const double number = std::floor(value.get<double>());
    if (!std::isfinite(number) || std::abs(number) > static_cast<double>(maxMilliseconds)) return std::nullopt;
    milliseconds = static_cast<std::int64_t>(number);
  } else {
    return std::nullopt;
  }
  if (milliseconds > maxMilliseconds || milliseconds < -maxMilliseconds) return std::nullopt;
  return CloudDate(std::chrono::duration_cast<CloudDate::duration>(std::chrono::milliseconds(milliseconds)));
}

// A field's kind: the schema's for a field of our records, whatever type the answer gives (a
// zone written without types holds base64 as STRING and dates as INT64), else its type when
// the answer gives one, else what its value shows. Nothing for a kind our records never hold
// (numbers, lists, assets, references, locations), which the record then goes without.
std::optional<FieldKind> kindOf(const json& field, const json& value, std::string_view type, std::string_view key,
                                const FieldSchema& schema) {
  if (schema) {
    if (const auto declared = schema(type, key)) return declared;
  }
  if (const auto given = textMember(field, "type")) {
    if (*given == "STRING") return FieldKind::text;
    if (*given == "TIMESTAMP") return FieldKind::date;
    if (*given == "BYTES") return FieldKind::bytes;
    return std::nullopt;
  }
  if (value.is_string()) return FieldKind::text;
  if (value.is_number()) return FieldKind::date;
  return std::nullopt;
}

const char* kindName(FieldKind kind) {
  switch (kind) {
    case FieldKind::text:
      return "text";
    case FieldKind::date:
      return "a date";
    case FieldKind::bytes:
      return "base64";
  }
  return "";
}

// The record of a changes entry with only the desired fields, or why it cannot be handed up.
std::variant<CloudRecord, CloudError> recordOf(const json& entry, std::string name, std::string type,
                                               const std::optional<std::set<std::string>>& desiredKeys,
                                               const CloudFieldLimit& limit, const FieldSchema& schema) {
  struct Wanted {
    std::string key;
    const json* value;
    FieldKind kind;
  };
  std::vector<Wanted> wanted;
  const json* fields = member(entry, "fields");
  if (fields && fields->is_object()) {
    for (const auto& [key, field] : fields->items()) {
      if (!CloudRules::isDesired(key, desiredKeys)) continue;
      const json* value = member(field, "value");
      if (!value || value->is_null()) continue;  // a field set to nothing is no field
      const auto kind = kindOf(field, *value, type, key, schema);
      if (!kind) continue;
      wanted.push_back({key, value, *kind});
    }
  }
  const auto notOfKind = [&](const Wanted& field) {
    return CloudError(CloudErrorCode::internalError,
                      "field " + field.key + " of " + name + " is not " + kindName(field.kind));
  };
  // Every size first, so that no field of a record over the limit is decoded.
  for (const auto& field : wanted) {
    if (field.kind == FieldKind::date) continue;
    if (!field.value->is_string()) return notOfKind(field);
    const auto& text = field.value->get_ref<const std::string&>();
    const auto size = field.kind == FieldKind::text ? std::optional(text.size()) : decodedSize(text);
    if (!size) return notOfKind(field);
    if (auto error = CloudRules::checkFieldSize(limit, type, name, field.key, *size)) return std::move(*error);
  }
  CloudRecord record{std::move(name), std::move(type), {}};
  for (const auto& field : wanted) {
    if (field.kind == FieldKind::text) {
      record.fields.emplace(field.key, field.value->get<std::string>());
    } else if (field.kind == FieldKind::date) {
      const auto date = dateOf(*field.value);
      if (!date) return notOfKind(field);
      record.fields.emplace(field.key, *date);
    } else {
      auto bytes = Base64::decode(field.value->get_ref<const std::string&>());
      if (!bytes) return notOfKind(field);
      record.fields.emplace(field.key, std::move(*bytes));
    }
  }
  return record;
}

json subscriptionJSON(const QuerySubscription& subscription, bool listedKeysOnly) {
  json firesOn = json::array();
  if (subscription.firesOnRecordCreation) firesOn.push_back("create");
  if (subscription.firesOnRecordUpdate) firesOn.push_back("update");
  const auto& info = subscription.notificationInfo;
  json notification = json::object();
  if (info.alertLocalizationKey) notification["alertLocalizationKey"] = *info.alertLocalizationKey;
  if (info.alertLocalizationArgs) notification["alertLocalizationArgs"] = *info.alertLocalizationArgs;
  if (info.soundName) notification["soundName"] = *info.soundName;
  // Not in the reference's Notification Info dictionary, and the phone needs them: sent, and
  // left out only when the service refuses them (see WebServicesCloudDatabase).
  if (!listedKeysOnly) {
    if (info.titleLocalizationKey) notification["titleLocalizationKey"] = *info.titleLocalizationKey;
    if (info.titleLocalizationArgs) notification["titleLocalizationArgs"] = *info.titleLocalizationArgs;
    if (info.shouldSendMutableContent) notification["shouldSendMutableContent"] = true;
  }
  json filter = json::object();
  filter["comparator"] = "EQUALS";
  filter["fieldName"] = subscription.predicate.key;
  filter["fieldValue"]["value"] = subscription.predicate.value;
  json out = json::object();
  out["subscriptionID"] = subscription.subscriptionID;
  out["subscriptionType"] = "query";
  out["query"]["recordType"] = subscription.recordType;
  out["query"]["filterBy"].push_back(std::move(filter));
  // How zoneWide and zoneID combine is not stated; false with the zone names it alone.
  out["zoneID"] = zoneID(subscription.zone);
  out["zoneWide"] = false;
  out["firesOn"] = std::move(firesOn);
  out["notificationInfo"] = std::move(notification);
  return out;
}

}  // namespace

std::optional<json> parse(std::string_view body) {
  try {
    return json::parse(body.begin(), body.end(), [](int depth, json::parse_event_t, json&) {
      if (depth > maxDepth) throw TooDeep{};
      return true;
    });
  } catch (const json::exception&) {
  } catch (const TooDeep&) {
  }
  return std::nullopt;
}

std::optional<json> parse(std::span<const std::uint8_t> body) {
  return parse(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
}

ServiceError requestError(int status, std::span<const std::uint8_t> body) {
  if (const auto parsed = parse(body)) {
    if (auto error = entryError(*parsed)) return std::move(*error);
  }
  return ServiceError{"", "HTTP status " + std::to_string(status) + " without a service error", {}, {}};
}

CloudError cloudError(const ServiceError& error, bool sentSyncToken) {
  const std::string& code = error.code;
  if (code == "BAD_REQUEST" && sentSyncToken) {
    // The reference has no code for a sync token the zone no longer takes; a bad request that
    // carried one is taken for that, so that the caller starts over without it.
    return CloudRules::changeTokenExpired();
  }
  std::string message = code.empty() ? error.reason : error.reason.empty() ? code : code + ": " + error.reason;
  if (error.retryAfter) message += " (retry after " + std::to_string(error.retryAfter->count()) + " s)";
  CloudErrorCode ours = CloudErrorCode::internalError;
  if (code == "AUTHENTICATION_REQUIRED" || code == "AUTHENTICATION_FAILED" || code == "ACCESS_DENIED") {
    ours = CloudErrorCode::notAuthenticated;
  } else if (code == "ZONE_NOT_FOUND") {
    ours = CloudErrorCode::zoneNotFound;
  } else if (code == "NOT_FOUND") {
    ours = CloudErrorCode::unknownItem;
  } else if (code == "BAD_REQUEST" || code == "VALIDATING_REFERENCE_ERROR") {
    ours = CloudErrorCode::invalidArguments;
  } else if (code == "THROTTLED" || code == "TRY_AGAIN_LATER") {
    ours = CloudErrorCode::zoneBusy;
  }
  CloudError out(ours, std::move(message));
  if (error.retryAfter) return out.waiting(*error.retryAfter);
  return out;
}

CloudError transportError(int curlCode) {
  // CURLE_COULDNT_RESOLVE_PROXY, CURLE_COULDNT_RESOLVE_HOST, CURLE_COULDNT_CONNECT
  const bool unreachable = curlCode == 5 || curlCode == 6 || curlCode == 7;
  CloudError error(unreachable ? CloudErrorCode::networkUnavailable : CloudErrorCode::networkFailure,
                   (unreachable ? "cannot reach the cloud's web services (curl "
                                : "the exchange with the cloud's web services failed (curl ") +
                       std::to_string(curlCode) + ")");
  // CURLE_OPERATION_TIMEDOUT, CURLE_FILESIZE_EXCEEDED
  if (curlCode == 28 || curlCode == 63) return error.waiting(badAnswerWait);
  return error;
}

bool isWebAuthToken(std::string_view token) noexcept {
  return !token.empty() && token.size() <= 4096 &&
         std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < 127; });
}

std::optional<std::string> rotatedToken(const URLResponse& response, const json* body) {
  // Where the new token comes is not stated: third-party clients find it in this field; a
  // top-level body key is read as well, in case.
  if (const std::string* field = response.header("X-Apple-CloudKit-Web-Auth-Token"); field && isWebAuthToken(*field)) {
    return *field;
  }
  if (body) {
    if (auto token = textMember(*body, "ckWebAuthToken"); token && isWebAuthToken(*token)) return token;
  }
  return std::nullopt;
}

std::optional<CloudError> problem(const CloudRecord& record) {
  if (auto error = CloudRules::problem(record)) return error;
  std::string fields;
  try {
    fields = recordJSON(record).dump();
  } catch (const json::type_error&) {
    return CloudError(CloudErrorCode::invalidArguments, "record " + record.name + " holds text that is not UTF-8");
  }
  if (fields.size() > maxRecordBytes) {
    return CloudError(CloudErrorCode::limitExceeded,
                      "record holds " + std::to_string(fields.size()) + " bytes as sent, more than the cloud keeps");
  }
  return std::nullopt;
}

std::string zonesModify(std::string_view operationType, std::string_view zone) {
  json operation = json::object();
  operation["operationType"] = operationType;
  operation["zone"]["zoneID"] = zoneID(zone);
  json body = json::object();
  body["operations"].push_back(std::move(operation));
  return dumped(body);
}

std::optional<ServiceError> zoneResult(const json& body, std::string_view zone) {
  const std::string_view names[] = {zone};
  const json* entry = match(member(body, "zones"), names, zoneNameOf).front();
  if (!entry) return missingResult("zone", zone);
  return entryError(*entry);
}

std::string_view RecordOperation::name() const noexcept {
  return saving ? std::string_view(saving->name) : deleting;
}

std::vector<std::vector<std::size_t>> batches(std::span<const std::string_view> names) {
  std::vector<std::vector<std::size_t>> out;
  std::set<std::string_view> inCurrent;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (out.empty() || out.back().size() == maxOperations || inCurrent.contains(names[i])) {
      out.emplace_back();
      inCurrent.clear();
    }
    out.back().push_back(i);
    inCurrent.insert(names[i]);
  }
  return out;
}

std::string recordsModify(std::string_view zone, std::span<const RecordOperation> operations) {
  json list = json::array();
  for (const auto& operation : operations) {
    if (operation.saving) {
      list.push_back(
          json{{"operationType", "forceReplace"}, {"record", recordJSON(*operation.saving, !operation.untyped)}});
    } else {
      json record = json::object();
      record["recordName"] = operation.deleting;
      list.push_back(json{{"operationType", "forceDelete"}, {"record", std::move(record)}});
    }
  }
  // Not atomic: in a custom zone the default would fail every item for one.
  return dumped(json{{"zoneID", zoneID(zone)}, {"atomic", false}, {"operations", std::move(list)}});
}

std::vector<std::optional<ServiceError>> modifyResults(const json& body, std::span<const RecordOperation> operations) {
  std::vector<std::string_view> names;
  for (const auto& operation : operations) names.push_back(operation.name());
  const auto entries = match(member(body, "records"), names, [](const json& entry) {
    return textMember(entry, "recordName");
  });
  std::vector<std::optional<ServiceError>> out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    out.push_back(entries[i] ? entryError(*entries[i]) : missingResult("record", names[i]));
  }
  return out;
}

std::string_view path(ChangesEndpoint endpoint) noexcept {
  return endpoint == ChangesEndpoint::recordsChanges ? "records/changes" : "changes/zone";
}

std::string changesRequest(ChangesEndpoint endpoint, std::string_view zone, const std::optional<std::string>& syncToken,
                           const std::optional<std::set<std::string>>& desiredKeys, std::size_t resultsLimit) {
  json request{{"zoneID", zoneID(zone)}, {"resultsLimit", resultsLimit}};
  if (syncToken) request["syncToken"] = *syncToken;
  // An empty set is sent as []; whatever the service makes of it, only the desired fields are
  // kept on our side.
  if (desiredKeys) request["desiredKeys"] = *desiredKeys;
  if (endpoint == ChangesEndpoint::changesZone) request = json{{"zones", json::array({std::move(request)})}};
  return dumped(request);
}

ChangesPage changesPage(ChangesEndpoint endpoint, const json& body, std::string_view zone,
                        const std::optional<std::set<std::string>>& desiredKeys, const CloudFieldLimit& limit,
                        const FieldSchema& schema, bool sentSyncToken) {
  const json* root = &body;
  if (endpoint == ChangesEndpoint::changesZone) {
    const std::string_view names[] = {zone};
    root = match(member(body, "zones"), names, zoneNameOf).front();
    if (!root) throw cloudError(missingResult("zone", zone));
    if (auto error = entryError(*root)) throw cloudError(*error, sentSyncToken);
  }
  const json* records = member(*root, "records");
  if (!records || !records->is_array()) {
    throw CloudError(CloudErrorCode::internalError, "the answer has no records of zone " + std::string(zone));
  }
  ChangesPage page;
  page.syncToken = textMember(*root, "syncToken");
  page.moreComing = flag(*root, "moreComing");
  const auto take = [&](const json& entry) {
    auto name = textMember(entry, "recordName");
    if (!name) return;  // nothing to report it by
    if (auto error = entryError(entry)) {
      page.changed.push_back({std::move(*name), cloudError(*error)});
      return;
    }
    auto type = textMember(entry, "recordType");
    // How deletions come is not stated: entries with deleted true, their type where given.
    if (flag(entry, "deleted")) {
      page.deleted.push_back({std::move(*name), type.value_or("")});
      return;
    }
    if (!type) {
      page.changed.push_back({*name, CloudError(CloudErrorCode::internalError, "record " + *name + " has no type")});
      return;
    }
    auto result = recordOf(entry, *name, std::move(*type), desiredKeys, limit, schema);
    page.changed.push_back({std::move(*name), std::move(result)});
  };
  // Newest first when the answer says so; oldest first is the default (not stated either).
  if (flag(*root, "reverse")) {
    for (auto it = records->rbegin(); it != records->rend(); ++it) take(*it);
  } else {
    for (const auto& entry : *records) take(entry);
  }
  return page;
}

std::string subscriptionsModify(std::span<const SubscriptionOperation> operations) {
  json list = json::array();
  for (const auto& operation : operations) {
    list.push_back(json{{"operationType", operation.operationType},
                        {"subscription", subscriptionJSON(*operation.subscription, operation.listedKeysOnly)}});
  }
  // Replaced, not refused: names come from callers and need not be valid UTF-8.
  return json{{"operations", std::move(list)}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::vector<std::optional<ServiceError>> subscriptionResults(const json& body,
                                                             std::span<const SubscriptionOperation> operations) {
  std::vector<std::string_view> names;
  for (const auto& operation : operations) names.push_back(operation.subscription->subscriptionID);
  const auto entries = match(member(body, "subscriptions"), names, [](const json& entry) {
    return textMember(entry, "subscriptionID");
  });
  std::vector<std::optional<ServiceError>> out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    out.push_back(entries[i] ? entryError(*entries[i]) : missingResult("subscription", names[i]));
  }
  return out;
}

std::optional<std::string> userRecordName(const json& body) { return textMember(body, "userRecordName"); }

std::string percentEncoded(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(digits[byte >> 4]);
      out.push_back(digits[byte & 15]);
    }
  }
  return out;
}

std::string withoutTokens(std::string_view url) {
  std::string out(url);
  for (const std::string_view key : {"ckAPIToken=", "ckWebAuthToken="}) {
    for (std::size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + 1)) {
      if (at > 0 && out[at - 1] != '?' && out[at - 1] != '&') continue;
      const std::size_t start = at + key.size();
      const std::size_t end = std::min(out.find_first_of("&#", start), out.size());
      out.replace(start, end - start, "…");
    }
  }
  return out;
}

}  // namespace velmo::WebServicesCoding
