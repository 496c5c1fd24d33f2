#pragma once
// The JSON of the cloud's web services as the private database speaks it: the bodies of the
// requests the database sends, and the reading of every answer, whatever bytes it holds, into
// our records, per-item results and errors. No I/O here.
//
// An answer that is not what the service documents is an error of the call (internalError) or
// of the one item it concerns, never a crash; an item the answer leaves out is that item's
// internalError.

#include "Platform/Cloud/CloudDatabase.h"
#include "Platform/URLSession/URLRequest.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::WebServicesCoding {

// What the service takes per request and keeps per record.
inline constexpr std::size_t maxOperations = 200;
inline constexpr std::size_t maxRecordBytes = 1'048'576;
// The records a page of changes asks for: few, so that a page of the largest records the
// service keeps fits in a cap of a few MB (8.5), and a server that sends more costs no more;
// enough that a backlog of small replies goes in few requests when the service throttles.
inline constexpr std::size_t pageSize = 6;
// The most bytes an answer to a page of `records` may hold: that many of the largest records as
// base64, with room for the names around them.
constexpr std::size_t pageAnswerBytes(std::size_t records) noexcept {
  return records * (maxRecordBytes / 3 * 4 + 4096) + 65'536;
}
// An answer to records/modify echoes the records saved: at most twice the request's bytes,
// with room for what the service adds to each.
constexpr std::size_t modifyAnswerBytes(std::size_t requestBytes, std::size_t operations) noexcept {
  return 2 * requestBytes + operations * 1024 + 65'536;
}
// Any other answer: zones, subscriptions, the user.
inline constexpr std::size_t maxAnswerBytes = 1'048'576;
// The longest one exchange may take in all, however its bytes keep coming.
inline constexpr std::chrono::seconds exchangeDeadline{60};
// The wait after an answer too large or too slow to take: whatever stands at the service's
// address is not asked again at once.
inline constexpr std::chrono::seconds badAnswerWait{60};
// Nesting deeper than any answer of the service has.
inline constexpr int maxDepth = 32;
// The longest wait that retryAfter may ask for; more is taken as this.
inline constexpr std::chrono::seconds maxRetryAfter{3600};

enum class FieldKind { text, date, bytes };
// The kind of a field of our record types, which decides over the type an answer gives (text
// and base64 look alike in JSON, and a zone written without types holds base64 as STRING);
// nothing for a field the schema does not know.
using FieldSchema = std::function<std::optional<FieldKind>(std::string_view type, std::string_view key)>;

// An error as the service reports it, for a whole request or for one item.
struct ServiceError {
  std::string code;  // serverErrorCode; empty when the answer has none
  std::string reason;
  std::optional<std::chrono::seconds> retryAfter;
  std::optional<std::string> redirectURL;
  bool operator==(const ServiceError&) const = default;
};

// The answer as JSON; nothing for a body that is not JSON or nests deeper than maxDepth.
std::optional<nlohmann::json> parse(std::string_view body);
std::optional<nlohmann::json> parse(std::span<const std::uint8_t> body);

// The service's error of an answer that is not a success (its HTTP status and body): the
// body's serverErrorCode, reason, retryAfter and redirectURL, or an empty code when it has
// none.
ServiceError requestError(int status, std::span<const std::uint8_t> body);

// Our error for the service's: the code of web-services.md's table, with its retryAfter as the
// error's wait. `sentSyncToken`: the request carried a sync token, so BAD_REQUEST means the
// token (changeTokenExpired). EXISTS is internalError here: the operations that take it as
// success or switch to update look first.
CloudError cloudError(const ServiceError& error, bool sentSyncToken = false);
// Our error for a transfer that failed with libcurl's code; an answer over its cap or past its
// time (bodyTooLarge, a time-out) asks for badAnswerWait.
CloudError transportError(int curlCode);

// The web auth token that the answer brings for the next request: the response field
// X-Apple-CloudKit-Web-Auth-Token, else a top-level ckWebAuthToken in a JSON body; nothing
// when neither holds a token.
std::optional<std::string> rotatedToken(const URLResponse& response, const nlohmann::json* body);
// 1 to 4096 printable ASCII characters, no space: what may go into a file and a query.
bool isWebAuthToken(std::string_view token) noexcept;

// Why a record cannot be sent: CloudRules::problem, text or a name that is not UTF-8
// (invalidArguments), more than maxRecordBytes in its fields as sent (limitExceeded).
std::optional<CloudError> problem(const CloudRecord& record);

// --- zones/modify

std::string zonesModify(std::string_view operationType, std::string_view zone);
// The zone's entry of the answer: nothing for success, else its error.
std::optional<ServiceError> zoneResult(const nlohmann::json& body, std::string_view zone);

// --- records/modify

struct RecordOperation {
  const CloudRecord* saving = nullptr;  // forceReplace of this record, each field with its type
  std::string_view deleting;            // else forceDelete of this name
  // The fields without their types, as builds before wrote them: the zone's schema then is
  // the one those writes made, and the service infers each type as it did then.
  bool untyped = false;
  std::string_view name() const noexcept;
};

// The requests that carry items of these names in their order: at most maxOperations each,
// and a name again in a later request than its first, since a request takes one operation per
// item. Each request as the indexes of its items.
std::vector<std::vector<std::size_t>> batches(std::span<const std::string_view> names);
std::string recordsModify(std::string_view zone, std::span<const RecordOperation> operations);
// One result per operation, in their order: an entry is matched by its index when it names the
// record, else by the name.
std::vector<std::optional<ServiceError>> modifyResults(const nlohmann::json& body,
                                                       std::span<const RecordOperation> operations);

// --- records/changes and changes/zone

enum class ChangesEndpoint { recordsChanges, changesZone };
// The endpoint's path after the database.
std::string_view path(ChangesEndpoint endpoint) noexcept;
std::string changesRequest(ChangesEndpoint endpoint, std::string_view zone, const std::optional<std::string>& syncToken,
                           const std::optional<std::set<std::string>>& desiredKeys, std::size_t resultsLimit);

struct ChangesPage {
  std::vector<CloudZoneChanges::Changed> changed;  // oldest first
  std::vector<CloudZoneChanges::Deletion> deleted;
  std::optional<std::string> syncToken;
  bool moreComing = false;
};
// One page of the zone's changes, each record with only the desired fields and none over the
// limit (that record's limitExceeded, found before its value is decoded), oldest first. A field
// has the kind the schema gives, whatever its type says; else its type's; else the kind its
// JSON value shows (a number a date, a string text). An item that is a service error is that record's error. Throws the
// zone's error for a per-zone error of changes/zone (cloudError with a sent sync token as
// given), internalError for an answer without the page.
ChangesPage changesPage(ChangesEndpoint endpoint, const nlohmann::json& body, std::string_view zone,
                        const std::optional<std::set<std::string>>& desiredKeys, const CloudFieldLimit& limit,
                        const FieldSchema& schema, bool sentSyncToken);

// --- subscriptions/modify

struct SubscriptionOperation {
  std::string_view operationType;  // "create" or "update"
  const QuerySubscription* subscription = nullptr;
  // Only the notification keys that the reference lists: without the title's keys and mutable
  // content.
  bool listedKeysOnly = false;
};
std::string subscriptionsModify(std::span<const SubscriptionOperation> operations);
// One result per operation, matched as modifyResults matches.
std::vector<std::optional<ServiceError>> subscriptionResults(const nlohmann::json& body,
                                                             std::span<const SubscriptionOperation> operations);

// --- users/current

// The signed-in user's record name of a users/current answer.
std::optional<std::string> userRecordName(const nlohmann::json& body);

// --- URLs

// The query value of a token: every byte but letters, digits and "-._~" percent-escaped.
std::string percentEncoded(std::string_view text);
// The URL with the values of its ckAPIToken and ckWebAuthToken parameters replaced by "…", for
// any text that shows it.
std::string withoutTokens(std::string_view url);

}  // namespace velmo::WebServicesCoding
