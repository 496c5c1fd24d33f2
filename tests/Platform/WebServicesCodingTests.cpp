// The reading of the web services' answers where the fake cannot go: every error code of the
// table, libcurl's failures, odd entries of a page, results out of order or missing, and the
// tokens of an answer and of a URL.

#include "Platform/Cloud/WebServices/WebServicesCoding.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

namespace velmo {
namespace {

namespace Coding = WebServicesCoding;
using nlohmann::json;
using Code = CloudErrorCode;

// Feeds literal answers to the Coding functions and compares what they make of them, with no
// network and no state shared between tests. A service error is first read from a body or built by
// hand, then cloudError turns it into the CloudError whose code, number or text is checked. Page
// reading has two ways to fail: a bad entry becomes an error stored beside the good records, while
// an unusable page is thrown as a CloudError. The token tests cover both directions, picking the
// next token out of an answer and hiding tokens in a URL.
std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(WebServicesCoding, EveryServiceCodeMapsToOneCloudError) {
  const struct {
    // The same code may stand twice with a different sentSyncToken. BAD_REQUEST becomes
    // changeTokenExpired when a sync token was sent and invalidArguments otherwise, while
    // ZONE_NOT_FOUND gives the same result either way. Unknown and empty codes fall back to
    // internalError.
    const char* code;
    bool sentSyncToken;
    Code expected;
  } cases[] = {
      {"AUTHENTICATION_REQUIRED", false, Code::notAuthenticated},
      {"AUTHENTICATION_FAILED", false, Code::notAuthenticated},
      {"ACCESS_DENIED", false, Code::notAuthenticated},
      {"ZONE_NOT_FOUND", false, Code::zoneNotFound},
      {"NOT_FOUND", false, Code::unknownItem},
      {"BAD_REQUEST", false, Code::invalidArguments},
      {"BAD_REQUEST", true, Code::changeTokenExpired},
      {"ZONE_NOT_FOUND", true, Code::zoneNotFound},
      {"CONFLICT", false, Code::internalError},
      {"EXISTS", false, Code::internalError},
      {"ATOMIC_ERROR", false, Code::internalError},
      {"VALIDATING_REFERENCE_ERROR", false, Code::invalidArguments},
      {"QUOTA_EXCEEDED", false, Code::internalError},
      {"THROTTLED", false, Code::zoneBusy},
      {"TRY_AGAIN_LATER", false, Code::zoneBusy},
      {"INTERNAL_ERROR", false, Code::internalError},
      {"SOMETHING_NEW", false, Code::internalError},
      {"", false, Code::internalError},
  };
  for (const auto& c : cases) {
    // The braces fill a ServiceError in order: code, reason, wait, redirect URL.
    EXPECT_EQ(Coding::cloudError({c.code, "why", {}, {}}, c.sentSyncToken).code(), c.expected) << c.code;
  }
  // EXPECT_STREQ compares the text, since what() returns a C string. The number 21 in it is the
  // one the expired-token case of changesPage expects further down.
  EXPECT_STREQ(Coding::cloudError({"BAD_REQUEST", "x", {}, {}}, true).what(), "CKErrorDomain 21: change token expired");
  EXPECT_EQ(Coding::cloudError({"THROTTLED", "slow", std::chrono::seconds(7), {}}).message(),
            "THROTTLED: slow (retry after 7 s)");
}

TEST(WebServicesCoding, AFailedAnswerIsReadForItsErrorWhateverItHolds) {
  using Error = Coding::ServiceError;
  // The wait is rounded up to whole seconds, so 2.5 gives 3, and 1e9 is cut to maxRetryAfter. A
  // negative or non-numeric wait is dropped but the error code is kept. A code that is not a
  // string, such as 7, counts as no service error at all, like HTML, an empty body or forty nested
  // arrays.
  const struct {
    std::string body;
    Error expected;
  } cases[] = {
      {R"({"uuid":"u","serverErrorCode":"AUTHENTICATION_REQUIRED","reason":"sign in","redirectURL":"https://s/"})",
       {"AUTHENTICATION_REQUIRED", "sign in", {}, "https://s/"}},
      {R"({"serverErrorCode":"THROTTLED","retryAfter":2.5})", {"THROTTLED", "", std::chrono::seconds(3), {}}},
      {R"({"serverErrorCode":"THROTTLED","retryAfter":1e9})", {"THROTTLED", "", Coding::maxRetryAfter, {}}},
      {R"({"serverErrorCode":"THROTTLED","retryAfter":-1})", {"THROTTLED", "", {}, {}}},
      {R"({"serverErrorCode":"THROTTLED","retryAfter":"soon"})", {"THROTTLED", "", {}, {}}},
      {R"({"serverErrorCode":7})", {"", "HTTP status 503 without a service error", {}, {}}},
      {"<html>busy</html>", {"", "HTTP status 503 without a service error", {}, {}}},
      {"", {"", "HTTP status 503 without a service error", {}, {}}},
      {std::string(40, '[') + std::string(40, ']'), {"", "HTTP status 503 without a service error", {}, {}}},
  };
  // The status 503 shows up only in the fallback reason; when the body names a code, the result
  // does not mention the status.
  for (const auto& c : cases) EXPECT_EQ(Coding::requestError(503, bytes(c.body)), c.expected) << c.body;
}

TEST(WebServicesCoding, LibcurlFailuresAreUnavailableOrFailed) {
  // These are libcurl's codes for a proxy or host name that did not resolve and a connection that
  // could not be made, so no server was reached.
  for (const int unreachable : {5, 6, 7}) {
    EXPECT_EQ(Coding::transportError(unreachable).code(), Code::networkUnavailable) << unreachable;
  }
  // Time-out, partial body, TLS, empty reply, receive error, HTTP/2, a body past the limit.
  for (const int failed : {28, 18, 35, 60, 52, 56, 16, 92, 63}) {
    EXPECT_EQ(Coding::transportError(failed).code(), Code::networkFailure) << failed;
    // Only an answer too slow or too large asks for a wait.
    EXPECT_EQ(Coding::transportError(failed).retryAfter().has_value(), failed == 28 || failed == 63) << failed;
  }
}

TEST(WebServicesCoding, TheNextTokenComesFromTheFieldElseTheBody) {
  const json body = {{"ckWebAuthToken", "from-body"}};
  const json spaced = {{"ckWebAuthToken", "has space"}};
  // The header's value holds + and =, so the token check has to accept both.
  URLResponse response{200, {}, {{"x-apple-cloudkit-web-auth-token", "from+field="}}};
  EXPECT_EQ(Coding::rotatedToken(response, &body), "from+field=");
  // An empty field counts as no field, so the body's token is taken instead of an empty one.
  response.headers = {{"X-Apple-CloudKit-Web-Auth-Token", ""}};
  EXPECT_EQ(Coding::rotatedToken(response, &body), "from-body");
  // The field is still empty here and the body's token holds a space, which no source may pass on,
  // so there is no token.
  EXPECT_EQ(Coding::rotatedToken(response, &spaced), std::nullopt);
  // The body pointer may be null, for an answer without JSON.
  EXPECT_EQ(Coding::rotatedToken(URLResponse{}, nullptr), std::nullopt);
  // The letter a is fine in a token, as from-body shows, so this one is refused for its length
  // alone.
  EXPECT_FALSE(Coding::isWebAuthToken(std::string(4097, 'a')));
  EXPECT_FALSE(Coding::isWebAuthToken("a\nb"));
}

TEST(WebServicesCoding, TokensAreEscapedInAQueryAndHiddenInAURL) {
  // Letters, digits and -._~ stay as they are. é is two bytes in UTF-8, so it becomes two escapes,
  // %C3%A9.
  EXPECT_EQ(Coding::percentEncoded("aZ09-._~+/= é"), "aZ09-._~%2B%2F%3D%20%C3%A9");
  // A hidden value ends at the next & or #, so x=1 and the fragment survive, and the escaped %2B
  // goes with its token.
  EXPECT_EQ(Coding::withoutTokens("https://h/p?ckAPIToken=k1&x=1&ckWebAuthToken=a%2Bb#f"),
            "https://h/p?ckAPIToken=…&x=1&ckWebAuthToken=…#f");
  // The parameter's whole name has to match; a longer name that merely ends in ckWebAuthToken
  // keeps its value.
  EXPECT_EQ(Coding::withoutTokens("https://h/p?xckWebAuthToken=keep"), "https://h/p?xckWebAuthToken=keep");
}

// Entries are matched to operations by index when they name them, else by name; one the answer
// leaves out is that operation's error.
TEST(WebServicesCoding, ModifyResultsAreMatchedToTheirOperations) {
  const CloudRecord saved{"a", "VelmoAlert", {}};
  // An operation points at a record to save or, with a null pointer, names one to delete. The
  // pointer refers to saved, which has to outlive the array.
  const Coding::RecordOperation operations[] = {{&saved, {}}, {nullptr, "b"}, {nullptr, "c"}};
  const auto body = json::parse(R"({"records":[
      {"recordName":"b","serverErrorCode":"NOT_FOUND","reason":"gone"},
      {"recordName":"a","recordType":"VelmoAlert"},
      {"recordName":"x"}, 7]})");
  // Results follow the order of the operations, not of the answer: b comes first in the body but
  // lands in results[1]. The entry x matches no operation and 7 is no object, so neither adds a
  // result.
  const auto results = Coding::modifyResults(body, operations);
  ASSERT_EQ(results.size(), 3u);
  // An empty result means the operation succeeded.
  EXPECT_FALSE(results[0]);
  ASSERT_TRUE(results[1]);
  EXPECT_EQ(results[1]->code, "NOT_FOUND");
  ASSERT_TRUE(results[2]);
  // The answer says nothing of c, and silence must not pass for success.
  EXPECT_EQ(Coding::cloudError(*results[2]).code(), Code::internalError);
  // Even without a records array there is one result per operation, so callers can index both
  // lists alike.
  EXPECT_EQ(Coding::modifyResults(json::parse("{}"), operations).size(), 3u);
}

// Each entry of a page that cannot be our record is that record's error, or left out when it
// names none; the rest of the page comes as usual.
TEST(WebServicesCoding, OddEntriesOfAPageAreTheirRecordsErrors) {
  const auto body = json::parse(R"({"records":[
      {"recordName":"ok","recordType":"VelmoReply","fields":{"keyID":{"value":"k"},"n":{"value":3,"type":"INT64"},
       "l":{"value":["a"],"type":"STRING_LIST"},"gone":{"value":null}}},
      {"recordName":"untyped","fields":{}},
      {"recordName":"notbase64","recordType":"VelmoReply","fields":{"sealed":{"value":"abc","type":"BYTES"}}},
      {"recordName":"notadate","recordType":"VelmoAlert","fields":{"createdAt":{"value":"soon","type":"TIMESTAMP"}}},
      {"recordName":"farfuture","recordType":"VelmoAlert","fields":{"createdAt":{"value":1e300}}},
      {"recordName":"failed","serverErrorCode":"NOT_FOUND"},
      {"recordName":"del","deleted":true},
      {"fields":{}}, "text", 5],
    "syncToken":"S1","moreComing":true})");
  const auto page = Coding::changesPage(Coding::ChangesEndpoint::recordsChanges, body, "velmo", std::nullopt, {},
                                        {}, false);
  // Good records are stored as 0 and failed ones as their error number, so a single map comparison
  // checks names and outcomes together.
  std::map<std::string, int> results;
  for (const auto& changed : page.changed) {
    const auto* error = std::get_if<CloudError>(&changed.result);
    results[changed.name] = error ? error->codeNumber() : 0;
  }
  // The deleted record, the entry without a name, the text and the number must all be missing
  // here. NOT_FOUND gives 11, while entries that cannot be decoded give 1.
  EXPECT_EQ(results, (std::map<std::string, int>{
                         {"ok", 0}, {"untyped", 1}, {"notbase64", 1}, {"notadate", 1}, {"farfuture", 1}, {"failed", 11}}));
  // The integer, the list and the null value are dropped without failing the record, leaving just
  // keyID. std::get would throw if the entry held an error.
  EXPECT_EQ(std::get<CloudRecord>(page.changed[0].result).fields, (CloudFields{{"keyID", std::string("k")}}));
  ASSERT_EQ(page.deleted.size(), 1u);
  // The entry gave no record type, so the second string is empty.
  EXPECT_EQ(page.deleted[0], (CloudZoneChanges::Deletion{"del", ""}));
  EXPECT_EQ(page.syncToken, "S1");
  EXPECT_TRUE(page.moreComing);

  // Returns the number of the CloudError thrown for the whole page, or 0 when nothing was thrown,
  // which fails each expectation below.
  const auto noRecords = [](const char* text, Coding::ChangesEndpoint endpoint, bool sent) {
    try {
      Coding::changesPage(endpoint, json::parse(text), "velmo", std::nullopt, {}, {}, sent);
    } catch (const CloudError& error) {
      return error.codeNumber();
    }
    return 0;
  };
  EXPECT_EQ(noRecords(R"({"syncToken":"S"})", Coding::ChangesEndpoint::recordsChanges, false), 1);
  EXPECT_EQ(noRecords(R"({"zones":[]})", Coding::ChangesEndpoint::changesZone, false), 1);
  // An error on the zone itself fails the page, and as a sync token was sent, BAD_REQUEST reads as
  // the expired token, 21.
  EXPECT_EQ(noRecords(R"({"zones":[{"zoneID":{"zoneName":"velmo"},"serverErrorCode":"BAD_REQUEST"}]})",
                      Coding::ChangesEndpoint::changesZone, true),
            21);
}

// A field's size is known before its value is decoded, so a record over the limit costs nothing.
TEST(WebServicesCoding, AFieldOverTheLimitIsFoundBeforeItIsDecoded) {
  const std::string large(4000, 'A');  // 3000 bytes once decoded
  // json::array keeps the single record inside an array, where plain braces around one value could
  // collapse into that value.
  const auto body = json{{"records", json::array({json{{"recordName", "r"}, {"recordType", "VelmoReply"},
                                                       {"fields", {{"sealed", {{"value", large}, {"type", "BYTES"}}}}}}})}};
  // The limit is one byte below the decoded size: 4000 base64 characters / 4 * 3 = 3000 > 2999. It
  // ignores its arguments, so it holds for any field.
  const CloudFieldLimit limit = [](std::string_view, std::string_view, std::string_view) -> std::size_t { return 2999; };
  const auto page = Coding::changesPage(Coding::ChangesEndpoint::recordsChanges, body, "velmo", std::nullopt, limit, {},
                                        false);
  ASSERT_EQ(page.changed.size(), 1u);
  // The record stays in the page as an error rather than throwing, so other records would still
  // arrive.
  EXPECT_EQ(std::get<CloudError>(page.changed[0].result).code(), Code::limitExceeded);
}

}  // namespace
}  // namespace velmo
