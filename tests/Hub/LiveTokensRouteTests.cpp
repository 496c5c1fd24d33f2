// The live-token route's checks, in their order, on a router built without a live-token sink;
// the real hub's answers with its pusher are in tests/e2e/LiveActivityTests.cpp.

#include "tests/Hub/InProcessHub.h"

#include <gtest/gtest.h>

namespace velmo::testing {
namespace {

TEST(LiveTokensRoute, BodyAndTokensAreCheckedBeforeTheMissingSinkIsSaid) {
  InProcessHub hub;
  const std::string wellFormed = R"({"keyID":"0123456789abcdef","tokens":{"start":"00112233445566778899aabbccddeeff","updatedAt":5}})";
  const struct {
    std::string body;
    int status;
    std::string reply;
  } cases[] = {
      {wellFormed, 404, R"({"error":"unknown_op"})"},
      {wellFormed + std::string(16'384 - wellFormed.size(), ' '), 404, R"({"error":"unknown_op"})"},
      {wellFormed + std::string(16'385 - wellFormed.size(), ' '), 400, R"({"error":"invalid_args"})"},
      {"{", 400, R"({"error":"invalid_args"})"},
      {R"({"keyID":"0123456789abcdef"})", 400, R"({"error":"invalid_args"})"},
      {R"({"keyID":"0123456789abcdef","tokens":{"start":"00112233445566778899AABBCCDDEEFF","updatedAt":5}})", 400,
       R"({"error":"invalid_args"})"},
      {R"({"keyID":"0123456789abcdef","tokens":{"start":"001","updatedAt":5}})", 400, R"({"error":"invalid_args"})"},
  };
  for (const auto& c : cases) {
    const auto reply = hub.call("POST", "/v1/live-tokens", c.body);
    EXPECT_EQ(reply.status, c.status) << c.body.substr(0, 100);
    EXPECT_EQ(reply.body, c.reply) << c.body.substr(0, 100);
  }
}

}  // namespace
}  // namespace velmo::testing
