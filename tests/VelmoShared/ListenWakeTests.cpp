// The listener's wake step and poll length, and the listen and send request bodies.

#include "VelmoShared/Conversations/ConversationRequests.h"
#include "VelmoShared/Conversations/ListenWake.h"

#include "VelmoShared/Coding/VelmoJSON.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velmo {

// GoogleTest finds this through argument-dependent lookup when a comparison fails, so it sits in
// velmo beside the type; in the unnamed namespace below it would not be found.
void PrintTo(const ListenWake::Step& step, std::ostream* out) {
  // The enum's number is the index, so the names have to follow the order of the enumerators, and
  // a kind without a name here would read past the end of the array.
  static constexpr const char* kinds[] = {"wake", "pollAgain", "retry", "stop"};
  *out << kinds[static_cast<int>(step.kind)] << "(" << step.text << ")";
}

namespace {

using Step = ListenWake::Step;
using nlohmann::json;

TEST(ListenWake, EachAnswerOfTheHubGivesItsStep) {
  struct Case {
    const char* what;
    std::optional<int> status;
    std::optional<std::string> body;
    Step expected;
  };
  // The status is judged before the body: no status retries and 500 stops, though both rows carry
  // a text that would wake under 200. In a 200 body a non-blank string as text wins over a re-arm,
  // and a re-arm counts only as the boolean true, so "true" stops.
  const Case cases[] = {
      {"no answer", std::nullopt, R"({"text":"hi"})", Step::retry()},
      {"a goodbye or a release", 204, std::nullopt, Step::stop()},
      {"no token", 401, R"({"error":"unauthorized"})", Step::stop()},
      {"a hub in trouble", 500, R"({"text":"hi"})", Step::stop()},
      {"an empty 200", 200, std::nullopt, Step::stop()},
      {"not JSON", 200, "text", Step::stop()},
      {"not an object", 200, R"(["hi"])", Step::stop()},
      {"a message, kept exactly", 200, R"({"text":"  hi\n"})", Step::wake("  hi\n")},
      {"a blank message", 200, R"({"text":" \n"})", Step::stop()},
      {"a message beside a re-arm", 200, R"({"text":"hi","rearm":true})", Step::wake("hi")},
      {"a re-arm beside a text that is no string", 200, R"({"text":5,"rearm":true})", Step::pollAgain()},
      {"a re-arm", 200, R"({"rearm":true})", Step::pollAgain()},
      {"a re-arm that is text", 200, R"({"rearm":"true"})", Step::stop()},
      {"an object of something else", 200, R"({"messages":["a"]})", Step::stop()},
  };
  for (const Case& c : cases) {
    const std::optional<std::string_view> body = c.body ? std::optional<std::string_view>(*c.body) : std::nullopt;
    EXPECT_EQ(ListenWake::step(c.status, body), c.expected) << c.what;
  }
}

TEST(ListenWake, ThePollLengthIsAWholeNumberOfSecondsFromOneToThreeHundred) {
  struct Case {
    std::optional<std::string> value;
    std::int64_t seconds;
  };
  // Numbers out of range are clamped: 0 and -5 give 1, 301 gives 300. An unset, empty or
  // unreadable value falls back to 300, so " 60" and "60s" do not give 60. The twenty-digit number
  // does not fit in 64 bits and still gives 300.
  const Case cases[] = {
      {std::nullopt, 300}, {"", 300},  {"60", 60},   {"+60", 60}, {"0", 1},      {"-5", 1},
      {"301", 300},        {"99999999999999999999", 300}, {" 60", 300}, {"60s", 300}, {"1", 1},
  };
  for (const Case& c : cases) {
    EnvironmentMap environment{{"HOME", "/h"}};
    if (c.value) environment[std::string(ListenWake::pollSecondsVariable)] = *c.value;
    EXPECT_EQ(ListenWake::pollSeconds(environment), c.seconds) << c.value.value_or("(unset)");
  }
}

TEST(ListenWake, TheReminderIsThePrefixAndTheTextAndIsKnownAnywhereInAPrompt) {
  EXPECT_EQ(ListenWake::reminder(""), ListenWake::prefix);
  EXPECT_EQ(ListenWake::prefix.size(), 65u);
  EXPECT_EQ(ListenWake::reminder("hi"), std::string(ListenWake::prefix) + "hi");
  EXPECT_TRUE(ListenWake::isWakeUp("before " + ListenWake::reminder("hi")));
  EXPECT_FALSE(ListenWake::isWakeUp("MESSAGE FROM THE USER (SENT FROM THEIR IPHONE VIA VELMO DASSIK): hi"));
}

TEST(ConversationRequests, OptionalKeysAreWrittenOnlyWithAValue) {
  // Keys come out in alphabetical order, not in field order, and an absent optional leaves its key
  // out instead of writing null.
  EXPECT_EQ(VelmoJSON::encode(ListenRequest{"s1", "L1", std::nullopt}.toJSON()), R"({"listenerID":"L1","sessionID":"s1"})");
  EXPECT_EQ(VelmoJSON::encode(SendRequest{"claude", "s1", "hi", std::nullopt, std::nullopt}.toJSON()),
            R"({"agent":"claude","sessionID":"s1","text":"hi"})");
  // Four bytes make one full base64 group of three, iVBO, and a last group of one byte, Rw==,
  // hence the two padding signs.
  const SendRequest withImage{"claude", "s1", "hi", "c1", std::vector<std::vector<std::uint8_t>>{{0x89, 'P', 'N', 'G'}}};
  EXPECT_EQ(withImage.toJSON()["images"], json::array({"iVBORw=="}));
  EXPECT_EQ(SendRequest::fromJSON(withImage.toJSON()), withImage);
}

TEST(ConversationRequests, ABodyThatDoesNotReadFails) {
  const json listens[] = {
      json::object(), json{{"sessionID", nullptr}}, json{{"sessionID", 1}}, json{{"sessionID", "s"}, {"leaving", "yes"}},
      json{{"sessionID", "s"}, {"listenerID", 2}}, json::array(),
  };
  for (const json& body : listens) EXPECT_THROW(ListenRequest::fromJSON(body), DecodeError) << body;
  // Null counts as absent for the optional listenerID, while a null sessionID is refused above.
  EXPECT_EQ(ListenRequest::fromJSON(json{{"sessionID", "s"}, {"listenerID", nullptr}, {"leaving", true}}),
            (ListenRequest{"s", std::nullopt, true}));

  const json base{{"agent", "claude"}, {"sessionID", "s1"}, {"text", "hi"}};
  std::vector<json> sends;
  // Drops one required key at a time, so each of these bodies has a single reason to fail.
  for (const char* key : {"agent", "sessionID", "text"}) {
    json missing = base;
    missing.erase(key);
    sends.push_back(missing);
  }
  // The third value is the valid iVBORw== short of one padding sign, so incomplete padding is
  // refused too.
  for (const json& images : {json("iVBORw=="), json::array({"not base64!"}), json::array({"iVBORw="}), json::array({1})}) {
    json with = base;
    with["images"] = images;
    sends.push_back(with);
  }
  for (const json& body : sends) EXPECT_THROW(SendRequest::fromJSON(body), DecodeError) << body;
}

}  // namespace
}  // namespace velmo
