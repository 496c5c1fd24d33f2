// The private database over the cloud's web services, against the fake of the service: what
// the interface's contract (CloudDatabaseTests.cpp) does not show. The web auth token turns
// over with every answer wherever the answer puts it, an answer that the user must sign in
// again forgets it, the service's waits are kept, batches go out in requests the service takes,
// and the readings of the reference's open points that the fake can take both ways.

#include "Platform/Cloud/WebServices/WebServicesCloudDatabase.h"
#include "Platform/Time/ManualClock.h"
#include "Platform/URLSession/URLError.h"
#include "tests/Support/CloudTestSupport.h"
#include "tests/Support/FakeCloudService.h"
#include "tests/Support/Ports.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace velmo {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::cloudError;
using testing::codes;
using testing::FakeCloudService;
using testing::MemoryTokenStore;
using testing::record;
using namespace std::chrono_literals;

// A database over a fake started with `flags`, signed in with a token of the fake's.
struct OverFake {
  explicit OverFake(const std::vector<std::string>& flags = {}, std::size_t pageSize = 200)
      : service(flags), tokens(std::make_shared<MemoryTokenStore>(service.issueToken())) {
    auto options = testing::fakeDatabaseOptions(service, tokens, pageSize);
    options.clock = &clock;
    options.schema = [](std::string_view type, std::string_view key) -> std::optional<WebServicesCoding::FieldKind> {
      if (key == "sealed") return WebServicesCoding::FieldKind::bytes;
      if (type == "VelmoAlert" && key == "createdAt") return WebServicesCoding::FieldKind::date;
      return std::nullopt;
    };
    database = std::make_unique<WebServicesCloudDatabase>(std::move(options));
  }

  std::vector<std::string> allNames() {
    std::vector<std::string> names;
    for (std::optional<ChangeToken> token;;) {
      const auto page = database->recordZoneChanges("velmo", token, std::nullopt);
      for (const auto& changed : page.changed) names.push_back(changed.name);
      if (!page.moreComing) break;
      token = page.token;
    }
    return names;
  }

  FakeCloudService service;
  std::shared_ptr<MemoryTokenStore> tokens;
  ManualClock clock;
  std::unique_ptr<WebServicesCloudDatabase> database;
};

// Wherever the answer puts the next token, the store keeps it before the call returns, and the
// spent one is refused; a service that does not spend tokens leaves the first one working.
TEST(WebServicesCloudDatabase, TheWebAuthTokenTurnsOverWithEveryAnswer) {
  for (const std::string rotation : {"header", "body", "none"}) {
    SCOPED_TRACE(rotation);
    OverFake fake({"--rotation", rotation});
    std::vector<std::string> seen{*fake.tokens->load()};
    fake.database->saveZone("velmo");
    fake.database->modifyRecords("velmo", std::vector{record("r1")}, {});
    fake.database->recordZoneChanges("velmo", std::nullopt, std::nullopt);
    seen.push_back(*fake.tokens->load());
    EXPECT_EQ(fake.tokens->holds, 3);
    if (rotation == "none") {
      EXPECT_EQ(seen.back(), seen.front());
      EXPECT_EQ(fake.tokens->saves, 0);
      continue;
    }
    EXPECT_NE(seen.back(), seen.front());
    EXPECT_EQ(fake.tokens->saves, 3);
    // The first token again: refused, and the user must sign in anew.
    fake.tokens->save(seen.front());
    const auto refused = cloudError([&] { fake.database->saveZone("velmo"); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), CloudErrorCode::notAuthenticated);
    EXPECT_EQ(fake.service.stats().at("refused"), 1);
  }
}

// Tokens hold "+", "/" and "=": escaped in the query, where an unescaped "+" reads as a space.
TEST(WebServicesCloudDatabase, AnAnswerToSignInAgainForgetsTheTokenAndNothingIsSentWithout) {
  OverFake fake;
  fake.database->saveZone("velmo");
  const std::string token = *fake.tokens->load();
  ASSERT_THAT(token, HasSubstr("+"));
  fake.service.revokeTokens();

  const auto first = cloudError([&] { fake.database->modifyRecords("velmo", std::vector{record("r1")}, {}); });
  ASSERT_TRUE(first);
  EXPECT_EQ(first->code(), CloudErrorCode::notAuthenticated);
  EXPECT_FALSE(fake.tokens->load());
  EXPECT_TRUE(fake.tokens->signedOutByService);
  EXPECT_THAT(first->what(), Not(HasSubstr(token)));

  const std::size_t sent = fake.service.operations().size();
  for (int i = 0; i < 2; ++i) {
    const auto again = cloudError([&] { fake.database->recordZoneChanges("velmo", std::nullopt, std::nullopt); });
    ASSERT_TRUE(again);
    EXPECT_EQ(again->code(), CloudErrorCode::notAuthenticated);
  }
  EXPECT_EQ(fake.service.operations().size(), sent);

  // A new sign-in is taken at the next call.
  fake.tokens->save(fake.service.issueToken());
  EXPECT_NO_THROW(fake.database->saveZone("velmo"));
  EXPECT_FALSE(fake.tokens->signedOutByService);
}

TEST(WebServicesCloudDatabase, TheServicesWaitIsKeptBeforeTheNextRequest) {
  OverFake fake;
  fake.database->saveZone("velmo");
  fake.service.failNext("records/modify", 429,
                        {{"serverErrorCode", "THROTTLED"}, {"reason", "slow down"}, {"retryAfter", 30}});
  const auto throttled = cloudError([&] { fake.database->modifyRecords("velmo", std::vector{record("r1")}, {}); });
  ASSERT_TRUE(throttled);
  EXPECT_EQ(throttled->code(), CloudErrorCode::zoneBusy);
  EXPECT_THAT(throttled->message(), HasSubstr("retry after 30 s"));
  EXPECT_EQ(throttled->retryAfter(), 30s);
  EXPECT_FALSE(throttled->unsent());

  const std::size_t sent = fake.service.operations().size();
  fake.clock.advance(29s);
  const auto waiting = cloudError([&] { fake.database->recordZoneChanges("velmo", std::nullopt, std::nullopt); });
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->code(), CloudErrorCode::zoneBusy);
  EXPECT_EQ(waiting->retryAfter(), 1s);
  EXPECT_TRUE(waiting->unsent());
  EXPECT_EQ(fake.service.operations().size(), sent);

  fake.clock.advance(1s);
  EXPECT_THAT(codes(fake.database->modifyRecords("velmo", std::vector{record("r1")}, {}).saved),
              (std::map<std::string, int>{{"r1", 0}}));

  // One item's wait is that item's result, and the database's wait too.
  fake.service.failItem("r2", {{"serverErrorCode", "TRY_AGAIN_LATER"}, {"reason", "later"}, {"retryAfter", 5}});
  EXPECT_THAT(codes(fake.database->modifyRecords("velmo", std::vector{record("r2"), record("r3")}, {}).saved),
              (std::map<std::string, int>{{"r2", 23}, {"r3", 0}}));
  EXPECT_EQ(cloudError([&] { fake.database->saveZone("velmo"); })->code(), CloudErrorCode::zoneBusy);
  fake.clock.advance(5s);
  EXPECT_NO_THROW(fake.database->saveZone("velmo"));

  // An item's wait holds the batch's later requests, whose items get it, and what the first
  // request saved is still reported.
  std::vector<CloudRecord> many;
  for (int i = 0; i < 201; ++i) many.push_back(record("m" + std::to_string(i)));
  fake.service.failItem("m0", {{"serverErrorCode", "THROTTLED"}, {"reason", "slow down"}, {"retryAfter", 5}});
  const auto held = fake.database->modifyRecords("velmo", many, {});
  std::map<int, int> tally;
  for (const auto& [name, code] : codes(held.saved)) ++tally[code];
  EXPECT_EQ(tally, (std::map<int, int>{{0, 199}, {23, 2}}));
  EXPECT_EQ(held.saved[200].error->code(), CloudErrorCode::zoneBusy);
}

// The fake refuses a request of more than 200 operations or with a record twice.
TEST(WebServicesCloudDatabase, ABatchGoesOutInRequestsOfAtMost200WithEachNameOnce) {
  OverFake fake({}, 50);
  fake.database->saveZone("velmo");
  std::vector<CloudRecord> saving;
  for (int i = 0; i < 450; ++i) saving.push_back(record("r" + std::to_string(i)));
  saving.push_back(record("r420", "VelmoReply"));  // the same name again: in a request after the first
  const std::vector<std::string> deleting = {"r8", "r9", "never"};
  const auto result = fake.database->modifyRecords("velmo", saving, deleting);
  ASSERT_EQ(result.saved.size(), saving.size());
  for (std::size_t i = 0; i < saving.size(); ++i) {
    EXPECT_EQ(result.saved[i].item, saving[i].name);
    EXPECT_FALSE(result.saved[i].error) << saving[i].name;
  }
  EXPECT_THAT(codes(result.deleted), (std::map<std::string, int>{{"r8", 0}, {"r9", 0}, {"never", 11}}));

  std::vector<int> sizes;
  const auto stats = fake.service.stats();
  for (const auto& request : stats.at("requests")) {
    if (request.at("operation") == "records/modify") sizes.push_back(request.at("operations").get<int>());
  }
  EXPECT_THAT(sizes, ElementsAre(200, 200, 50, 4));

  const auto names = fake.allNames();
  EXPECT_EQ(names.size(), 448u);
  EXPECT_EQ(std::count(names.begin(), names.end(), "r420"), 1);
  EXPECT_EQ(names.back(), "r420");  // saved last, as the second save of the name
}

// Records and names the service would not take are refused here, and nothing is sent for them.
TEST(WebServicesCloudDatabase, RecordsTheServiceWouldNotTakeAreRefusedUnsent) {
  OverFake fake;
  fake.database->saveZone("velmo");
  const std::size_t sent = fake.service.operations().size();
  const auto result = fake.database->modifyRecords(
      "velmo",
      std::vector{record("text", "VelmoAlert", {{"label", std::string("\xff\xfe")}}),
                  record("\xc3\x28"), record("big", "VelmoAlert", {{"sealed", CloudBytes(800'000, 1)}})},
      std::vector<std::string>{"", "\xff"});
  EXPECT_THAT(codes(result.saved), (std::map<std::string, int>{{"text", 12}, {"\xc3\x28", 12}, {"big", 27}}));
  EXPECT_THAT(codes(result.deleted), (std::map<std::string, int>{{"", 11}, {"\xff", 11}}));
  EXPECT_EQ(fake.service.operations().size(), sent);
}

// Fields go with their types, which a zone whose schema declares ours takes; a field of another
// type is refused, and again when it goes untyped, as builds before wrote it.
TEST(WebServicesCloudDatabase, TheZonesSchemaTakesTypedFieldsAndRefusesOthers) {
  OverFake fake({"--declared-schema"});
  fake.database->saveZone("velmo");
  const auto result = fake.database->modifyRecords(
      "velmo",
      std::vector{
          record("ours", "VelmoAlert", {{"createdAt", CloudDate(1'767'225'600'123ms)}, {"sealed", CloudBytes{1}}}),
          record("text", "VelmoAlert", {{"createdAt", std::string("yesterday")}})},
      {});
  EXPECT_THAT(codes(result.saved), (std::map<std::string, int>{{"ours", 0}, {"text", 12}}));
  EXPECT_THAT(result.saved[1].error->message(), HasSubstr("expected type TIMESTAMP"));
  std::vector<int> sizes;
  const auto stats = fake.service.stats();
  for (const auto& request : stats.at("requests")) {
    if (request.at("operation") == "records/modify") sizes.push_back(request.at("operations").get<int>());
  }
  EXPECT_THAT(sizes, ElementsAre(2, 1));
  EXPECT_THAT(fake.allNames(), ElementsAre("ours"));
}

// Answers that leave out the field's type, come newest first, or come from changes/zone in
// place of records/changes read the same.
TEST(WebServicesCloudDatabase, EveryReadingOfAPageGivesTheSameChanges) {
  const CloudRecord alert = record("req.a", "VelmoAlert",
                                   {{"agent", std::string("claude")},
                                    {"createdAt", CloudDate(std::chrono::milliseconds(1'767'225'600'123))},
                                    {"sealed", CloudBytes{0, 1, 2, 3}}});
  const CloudRecord reply = record("ans.b", "VelmoReply", {{"keyID", std::string("k1")}, {"sealed", CloudBytes{7}}});
  for (const std::vector<std::string>& flags : std::vector<std::vector<std::string>>{
           {}, {"--omit-types"}, {"--reverse"}, {"--no-records-changes"}, {"--no-records-changes", "--omit-types"}}) {
    SCOPED_TRACE(::testing::PrintToString(flags));
    OverFake fake(flags, 2);
    fake.database->saveZone("velmo");
    for (const auto& name : {"a1", "a2", "a3"}) fake.database->modifyRecords("velmo", std::vector{record(name)}, {});
    fake.database->modifyRecords("velmo", std::vector{alert, reply}, std::vector<std::string>{"a2"});

    std::vector<std::string> changed, deleted;
    std::map<std::string, CloudRecord> records;
    std::optional<ChangeToken> token;
    for (bool more = true; more;) {
      auto page = fake.database->recordZoneChanges("velmo", token, std::nullopt);
      for (auto& change : page.changed) {
        changed.push_back(change.name);
        records.insert_or_assign(change.name, std::get<CloudRecord>(change.result));
      }
      for (auto& deletion : page.deleted) deleted.push_back(deletion.name);
      token = page.token;
      more = page.moreComing;
    }
    EXPECT_THAT(changed, ElementsAre("a1", "a3", "req.a", "ans.b"));
    EXPECT_THAT(deleted, ElementsAre("a2"));
    EXPECT_EQ(records.at("req.a"), alert);
    EXPECT_EQ(records.at("ans.b"), reply);

    // A sync token the zone does not know, on either endpoint, has expired.
    const auto foreign = ChangeToken::sync("bm90IGEgdG9rZW4=");
    const auto expired = cloudError([&] { fake.database->recordZoneChanges("velmo", foreign, std::nullopt); });
    ASSERT_TRUE(expired);
    EXPECT_EQ(expired->code(), CloudErrorCode::changeTokenExpired);
    EXPECT_EQ(cloudError([&] { fake.database->recordZoneChanges("nothere", std::nullopt, std::nullopt); })->code(),
              CloudErrorCode::zoneNotFound);
  }
}

TEST(WebServicesCloudDatabase, AMissingZoneAsAWholeRequestIsEachItemsZoneNotFound) {
  OverFake fake({"--missing-zone-request"});
  const auto result = fake.database->modifyRecords("velmo", std::vector{record("a"), record("b")},
                                                   std::vector<std::string>{"c"});
  EXPECT_THAT(codes(result.saved), (std::map<std::string, int>{{"a", 26}, {"b", 26}}));
  EXPECT_THAT(codes(result.deleted), (std::map<std::string, int>{{"c", 26}}));
}

// A service that refuses the title's keys and mutable content still gets the subscription,
// without them.
TEST(WebServicesCloudDatabase, ASubscriptionRefusedForTheUnlistedKeysIsSavedWithoutThem) {
  OverFake fake({"--refuse-unlisted-keys"});
  fake.database->saveZone("velmo");
  QuerySubscription question{"velmo-question", "VelmoAlert", {"kind", "question"}, "velmo", true, false, {}};
  question.notificationInfo = {"VELMO_ALERT_TITLE", std::vector<std::string>{"agent"}, "VELMO_ALERT_QUESTION",
                               std::vector<std::string>{"agent", "label"}, "default", true};
  for (int save = 0; save < 2; ++save) {
    EXPECT_THAT(codes(fake.database->saveSubscriptions(std::vector{question})),
                (std::map<std::string, int>{{"velmo-question", 0}}));
  }
  const auto kept = fake.service.steer("GET", "subscriptions").at("subscriptions");
  ASSERT_EQ(kept.size(), 1u);
  QuerySubscription listed = question;
  listed.notificationInfo.titleLocalizationKey.reset();
  listed.notificationInfo.titleLocalizationArgs.reset();
  listed.notificationInfo.shouldSendMutableContent = false;
  EXPECT_EQ(testing::subscriptionOf(kept.at(0)), listed);
}

// The request as it goes out, and a reason that echoes the tokens, which never travels on.
TEST(WebServicesCloudDatabase, TokensGoInTheQueryOnlyAndNoAnswerCarriesThemOn) {
  std::vector<URLRequest> sent;
  const auto send = [&](URLRequest request) {
    sent.push_back(request);
    const std::string reason = "no zone for tok+en/= with fake-api-token";
    const std::string body = nlohmann::json{{"serverErrorCode", "BAD_REQUEST"}, {"reason", reason}}.dump();
    return URLResponse{400, {body.begin(), body.end()}, {{"X-Apple-CloudKit-Web-Auth-Token", "next+token"}}};
  };
  FakeCloudService service;
  auto tokens = std::make_shared<MemoryTokenStore>("tok+en/=");
  WebServicesCloudDatabase database(testing::fakeDatabaseOptions(service, tokens), send);
  const auto error = cloudError([&] { database.saveZone("velmo"); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), CloudErrorCode::invalidArguments);
  EXPECT_EQ(error->message(), "BAD_REQUEST: no zone for … with …");
  EXPECT_EQ(tokens->load(), "next+token");

  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].url, service.baseURL() + "/database/1/iCloud.dev.velmo.local/development/private/zones/modify"
                                             "?ckAPIToken=fake-api-token&ckWebAuthToken=tok%2Ben%2F%3D");
  EXPECT_THAT(sent[0].headers, ElementsAre(std::pair<std::string, std::string>{"Content-Type", "application/json"}));
  EXPECT_EQ(std::string(sent[0].body.begin(), sent[0].body.end()),
            R"({"operations":[{"operationType":"create","zone":{"zoneID":{"zoneName":"velmo"}}}]})");
}

// Whatever stands at the service's address, one exchange costs a few MB and a minute at most:
// a page asks for few records and takes an answer of their size, every exchange has a deadline,
// and an answer over its cap or past its time is not asked for again for a minute.
TEST(WebServicesCloudDatabase, AnAnswerTooLargeOrTooSlowIsNotAskedForAgainAtOnce) {
  for (const int curlCode : {URLError::bodyTooLarge, 28}) {
    SCOPED_TRACE(curlCode);
    std::vector<URLRequest> sent;
    const auto send = [&](URLRequest request) -> URLResponse {
      sent.push_back(request);
      throw URLError(curlCode);
    };
    ManualClock clock;
    WebServicesCloudDatabase::Options options;
    options.service = {"https://cloud.test", "iCloud.dev.velmo.local", "development", "api"};
    options.tokens = std::make_shared<MemoryTokenStore>("t");
    options.clock = &clock;
    WebServicesCloudDatabase database(std::move(options), send);

    const auto failed = cloudError([&] { database.recordZoneChanges("velmo", std::nullopt, std::nullopt); });
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->code(), CloudErrorCode::networkFailure);
    EXPECT_EQ(failed->retryAfter(), 60s);
    EXPECT_FALSE(failed->unsent());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].deadline, 60s);
    EXPECT_LE(sent[0].maxResponseBytes, 9'000'000u);
    const auto body = nlohmann::json::parse(sent[0].body.begin(), sent[0].body.end());
    EXPECT_EQ(body.at("resultsLimit"), 6);

    clock.advance(59s);
    const auto waiting = cloudError([&] { database.saveZone("velmo"); });
    ASSERT_TRUE(waiting);
    EXPECT_TRUE(waiting->unsent());
    EXPECT_EQ(sent.size(), 1u);
    clock.advance(1s);
    cloudError([&] { database.modifyRecords("velmo", std::vector{record("r")}, {}); });
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_LE(sent[1].maxResponseBytes, 2 * sent[1].body.size() + 100'000);
  }
}

TEST(WebServicesCloudDatabase, AServiceThatCannotBeReachedOrTrustedIsANetworkError) {
  FakeCloudService service;
  const auto call = [&](std::string baseURL, std::optional<std::filesystem::path> ca) {
    auto options = testing::fakeDatabaseOptions(service, std::make_shared<MemoryTokenStore>("t"));
    options.service.baseURL = std::move(baseURL);
    options.service.session.caFile = std::move(ca);
    WebServicesCloudDatabase database(std::move(options));
    return cloudError([&] { database.saveZone("velmo"); });
  };
  const auto closed = call("https://127.0.0.1:" + std::to_string(testing::freePort()), FakeCloudService::certificate());
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->code(), CloudErrorCode::networkUnavailable);
  const auto untrusted = call(service.baseURL(), std::nullopt);
  ASSERT_TRUE(untrusted);
  EXPECT_EQ(untrusted->code(), CloudErrorCode::networkFailure);
}

}  // namespace
}  // namespace velmo
