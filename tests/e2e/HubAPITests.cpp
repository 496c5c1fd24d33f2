// The loopback API of the real velmod: health, the token check and the hook route's limits.

#include "tests/e2e/RunningHub.h"

#include <gmock/gmock.h>

namespace velmo::testing {
namespace {

class HubAPI : public SharedHubTest<HubAPI> {};

TEST_F(HubAPI, HealthAnswersTheVersionWithOrWithoutAToken) {
  for (const std::vector<std::string>& fields :
       {std::vector<std::string>{}, {hub->bearer()}, {"Authorization: Bearer wrong"}}) {
    const auto response = hub->call({"GET", "/health", fields, ""});
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, R"({"ok":true,"version":"0.1.0"})");
    // The expected body is 29 bytes long: 11 for the brace and the ok pair with its comma, 10 for
    // the version key and colon, 7 for the quoted version, 1 for the closing brace. A longer
    // version string changes this number too.
    EXPECT_EQ(response.headers.value("Content-Length"), "29");
    EXPECT_EQ(response.headers.value("Content-Type"), "application/json");
  }
}

TEST_F(HubAPI, EveryOtherRouteRefusesAMissingOrInexactBearer) {
  const std::string token = hub->token();
  // Each entry strays from the exact header in one way: absent, lower-case scheme, trailing space,
  // doubled space, no scheme, first character of the token cut off, and the right header sent
  // twice.
  const std::vector<std::vector<std::string>> refused = {
      {},
      {"Authorization: bearer " + token},
      {"Authorization: Bearer " + token + " "},
      {"Authorization: Bearer  " + token},
      {"Authorization: " + token},
      {"Authorization: Bearer " + token.substr(1)},
      {"Authorization: Bearer " + token, "Authorization: Bearer " + token},
  };
  for (const auto& fields : refused) {
    // The second target does not exist, yet it has to give 401 like the real one, so a caller
    // without the token cannot learn which routes there are.
    for (const std::string target : {"/v1/hooks/claude", "/v1/nowhere"}) {
      const auto response = hub->call({"POST", target, fields, R"({"hook_event_name":"Stop"})"});
      EXPECT_EQ(response.status, 401) << target << " " << (fields.empty() ? "" : fields[0]);
      EXPECT_EQ(response.body, R"({"error":"unauthorized"})");
      EXPECT_EQ(response.headers.value("Content-Type"), "application/json");
    }
  }
  // The same token in its exact form gets through, which ties the refusals above to the header's
  // form. The 404 for an unknown route shows up only once the token has been accepted.
  const auto allowed = hub->call(hub->hook("claude", "{}"));
  EXPECT_EQ(allowed.status, 200);
  EXPECT_EQ(allowed.body, "{}");
  const auto unknown = hub->call({"GET", "/v1/nowhere", {hub->bearer()}, ""});
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, R"({"error":"not_found"})");
}

TEST_F(HubAPI, ARefusedRequestIsAnsweredBeforeItsBodyIsSent) {
  Client client(hub->port());
  // The head declares 100,000,000 bytes and none of them follow. A hub that waited for the body
  // before checking the token would leave readResponse without an answer.
  ASSERT_TRUE(client.send("POST /v1/hooks/claude HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n"));
  const auto response = client.readResponse();
  EXPECT_EQ(response.status, 401);
  EXPECT_EQ(response.body, R"({"error":"unauthorized"})");
}

TEST_F(HubAPI, AHookBodyOverTheLimitIsAnsweredWithAnEmptyObject) {
  // One byte more than 1,048,576, the smallest body that is over the limit.
  const std::string tooLong(1'048'577, ' ');
  const auto response = hub->call(hub->hook("claude", tooLong));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "{}");
  EXPECT_EQ(response.headers.value("Content-Type"), "application/json");

  // Without a declared length the body is cut off at the limit all the same.
  Client chunked(hub->port());
  std::string head = "POST /v1/hooks/claude HTTP/1.1\r\nHost: x\r\n" + hub->bearer() +
                     "\r\nTransfer-Encoding: chunked\r\n\r\n";
  ASSERT_TRUE(chunked.send(head));
  const std::string chunk(65536, ' ');
  char size[16];
  std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
  // Sixteen chunks of 65,536 bytes make exactly 1,048,576, so the seventeenth crosses the limit.
  // The closing zero-length chunk is never sent, so the answer has to come from the cut-off and
  // not from the end of the body.
  for (int i = 0; i < 17; ++i) {
    // A failed send ends the loop without failing the test, because the hub may stop taking the
    // body as soon as it has answered.
    if (!chunked.send(size + chunk + "\r\n")) break;
  }
  const auto cut = chunked.readResponse();
  EXPECT_EQ(cut.status, 200);
  EXPECT_EQ(cut.body, "{}");
}

TEST_F(HubAPI, AHookWithoutAnAgentNameAnswersAnEmptyObject) {
  const auto response = hub->call(hub->hook("", "{}"));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "{}");
}

}  // namespace
}  // namespace velmo::testing
