/*
 * Pins how the request and pairing commands read their arguments and word their output, by calling
 * their functions directly with no hub running. The parser tests walk tables of argument vectors
 * and compare the whole returned value, either the parsed options or a Failure made of a message
 * and a number, so a changed word in a message fails as well. The expected failures for bad
 * arguments are built by a few shared helpers and carry the number 2; failures that stem from the
 * hub's answer carry 1. The remaining tests check the request path, the decoding of hub data and
 * the printed lines, including names that hold control characters.
 */
#include "VelmoShared/Coding/VelmoJSON.h"
#include "cli/CLI.h"
#include "cli/Describe.h"
#include "cli/PairingCommands.h"
#include "cli/RequestCommands.h"
#include "tests/Support/SampleRequest.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace velmo {
namespace {

using testing::sampleRequest;

using CLI::Failure;

// Expected where the arguments do not fit the command at all, such as a missing id or an unknown
// verb: the bare usage text and no word on the fault.
const Failure usage{std::string(CLI::usage), 2};
// The message alone, for answers whose verb was understood but whose text or id is at fault.
Failure usageError(const std::string& message) { return {message, 2}; }
// The message, a line feed, then the usage text: the form expected from the option parsers of
// list, pair and pairings.
Failure withUsage(const std::string& message) { return {message + "\n" + std::string(CLI::usage), 2}; }
// What an answer to an id that names no request adds.
const std::string noPending = " (no pending request has that id; velmo list shows them)";

// Brackets keep empty arguments visible in a failed case: {"--name", ""} prints as [--name][].
std::string shown(const std::vector<std::string>& arguments) {
  std::string out;
  for (const auto& a : arguments) out += "[" + a + "]";
  return out;
}

TEST(CLIUsage, IsTheFifteenLineText) {
  // Counts bytes, so an edit that changes the length must change this number too.
  EXPECT_EQ(CLI::usage.size(), 1083u);
  // Fourteen line feeds make fifteen lines, because the last line ends without one.
  EXPECT_EQ(std::count(CLI::usage.begin(), CLI::usage.end(), '\n'), 14);
  EXPECT_TRUE(CLI::usage.starts_with("Usage:\n  velmo hook <agent> [--wait SECONDS]   Forward"));
  EXPECT_TRUE(CLI::usage.ends_with("  velmo unpair <id>                     Forget a paired phone."));
}

TEST(RequestCommands, ListTakesAllAndJSONInAnyOrder) {
  using Options = RequestCommands::ListOptions;
  // ListOptions holds all first and json second. Repeating a flag changes nothing, and a bare word
  // such as pending is refused as an unknown option, just like -a.
  const struct {
    std::vector<std::string> arguments;
    std::variant<Options, Failure> result;
  } cases[] = {
      {{}, Options{}},
      {{"--json"}, Options{false, true}},
      {{"--all", "--json", "--all"}, Options{true, true}},
      {{"-a"}, withUsage("unknown option -a")},
      {{"--all", "pending"}, withUsage("unknown option pending")},
  };
  for (const auto& c : cases) EXPECT_EQ(RequestCommands::parseList(c.arguments), c.result) << shown(c.arguments);
  // Without --all the query limits the answer to pending requests; with it the filter is left out
  // altogether.
  EXPECT_EQ(RequestCommands::listPath({}), "/v1/requests?state=pending");
  EXPECT_EQ(RequestCommands::listPath({true, false}), "/v1/requests");
}

TEST(RequestCommands, ListReadsOnlyAnArrayOfRequests) {
  const VelmoRequest request = sampleRequest();
  const std::string one = VelmoJSON::encode(nlohmann::json::array({request.toJSON()}));
  EXPECT_EQ(RequestCommands::decodeList(one), std::vector<VelmoRequest>{request});
  // An empty array is a proper answer and gives an empty vector. The nullopt below means the body
  // was no request list, so callers have to keep the two apart.
  EXPECT_EQ(RequestCommands::decodeList("[]"), std::vector<VelmoRequest>{});
  // One element that does not decode rejects the whole body: "[{}]" gives nullopt, not an empty
  // list with the element dropped.
  for (const std::string_view body : {"", "{}", "[{}]", "[1]", "null", "[{\"id\":\"x\"}]"}) {
    EXPECT_EQ(RequestCommands::decodeList(body), std::nullopt) << body;
  }
}

TEST(RequestCommands, AnswerChecksTheVerbThenTheID) {
  using Decision = VelmoAnswer::Decision;
  const auto answer = [](std::string id, std::optional<Decision> decision, std::optional<std::string> text) {
    return RequestCommands::Answer{std::move(id), VelmoAnswer{decision, std::move(text), std::nullopt, std::nullopt}};
  };
  // Words after the verb are joined with single spaces, so deny too risky here carries the text
  // "too risky here". The id keeps its case but the verb must be lower case. In the row with ab1,
  // allow and now, both id and text are wrong and the text is reported, which shows that the id is
  // checked last. An empty id is printed as '' to stay visible in the message.
  const struct {
    std::vector<std::string> arguments;
    std::variant<RequestCommands::Answer, Failure> result;
    std::string body;  // the JSON sent, for an answer
  } cases[] = {
      {{"abcdef", "allow"}, answer("abcdef", Decision::allow, std::nullopt), R"({"decision":"allow"})"},
      {{"abcdef", "always"}, answer("abcdef", Decision::allowAlways, std::nullopt), R"({"decision":"allow_always"})"},
      {{"abcdef", "deny"}, answer("abcdef", Decision::deny, std::nullopt), R"({"decision":"deny"})"},
      {{"abcdef", "deny", "too", "risky", "here"},
       answer("abcdef", Decision::deny, "too risky here"),
       R"({"decision":"deny","text":"too risky here"})"},
      {{"abcdef", "say", "hi"}, answer("abcdef", std::nullopt, "hi"), R"({"text":"hi"})"},
      {{"abcdef", "say", "a/b", "\"c\""}, answer("abcdef", std::nullopt, "a/b \"c\""), R"({"text":"a/b \"c\""})"},
      {{"ABCdef", "allow"}, answer("ABCdef", Decision::allow, std::nullopt), R"({"decision":"allow"})"},
      {{"abcdef", "allow", "now"}, usageError("allow takes no text"), ""},
      {{"ab1", "allow", "now"}, usageError("allow takes no text"), ""},
      {{"abcdef", "always", "x"}, usageError("always takes no text"), ""},
      {{"abcdef", "say"}, usageError("say needs a text"), ""},
      {{"abcdef", "Allow"}, usage, ""},
      {{"abcdef"}, usage, ""},
      {{}, usage, ""},
      {{"ab1", "allow"}, usageError("invalid id ab1" + noPending), ""},
      {{"", "deny"}, usageError("invalid id ''" + noPending), ""},
      {{"caf\xc3\xa9", "deny"}, usageError("invalid id caf\xc3\xa9" + noPending), ""},
  };
  for (const auto& c : cases) {
    const auto result = RequestCommands::parseAnswer(c.arguments);
    EXPECT_EQ(result, c.result) << shown(c.arguments);
    if (const auto* parsed = std::get_if<RequestCommands::Answer>(&result)) {
      // Compares the encoded bytes, so a field without a value has to be left out of the JSON and
      // not sent as null.
      EXPECT_EQ(VelmoJSON::encode(parsed->answer.toJSON()), c.body) << shown(c.arguments);
    }
  }
}

TEST(RequestCommands, AnswerStatusesBecomeMessages) {
  // Statuses without a wording of their own end in the message with the number. That includes -1,
  // which HubClient reports for a reply that is not HTTP.
  const struct {
    int status;
    std::optional<Failure> failure;
  } cases[] = {
      {200, std::nullopt},
      {400, Failure{"this kind of answer does not fit request abcdef", 1}},
      {404, Failure{"no request abcdef" + noPending, 1}},
      {409, Failure{"request abcdef is already answered or expired", 1}},
      {401, Failure{"the hub answered 401", 1}},
      {-1, Failure{"the hub answered -1", 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(RequestCommands::answerFailure(c.status, "abcdef"), c.failure) << c.status;
}

TEST(RequestCommands, WatchPrintsRequestEventsOnly) {
  const VelmoRequest request = sampleRequest();
  const std::string frame =
      VelmoJSON::encode(nlohmann::json{{"type", "request.created"}, {"request", request.toJSON()}});
  EXPECT_EQ(RequestCommands::watchLine("data: " + frame), "request.created  " + CLI::describe(request));
  // Each line misses something a printed event needs: the exact prefix "data: " at the start,
  // readable JSON, a request event type, or a request that decodes completely. Such lines give
  // nullopt and no error, so comments and pings in the stream stay silent.
  for (const std::string& line : std::vector<std::string>{
           "", ": connected", ": ping", "event: request.created", "data:" + frame, " data: " + frame, "data: {}",
           "data: nope", R"(data: {"type":"conversation.updated","conversation":{}})",
           R"(data: {"request":)" + VelmoJSON::encode(request.toJSON()) + "}",
           R"(data: {"type":"request.created","request":{"id":"abcdef"}})"}) {
    EXPECT_EQ(RequestCommands::watchLine(line), std::nullopt) << line;
  }
}

TEST(PairingCommands, PairTakesANameAndOpen) {
  using Options = PairingCommands::PairOptions;
  // The argument after --name is taken as it stands, so --name --open names the phone "--open" and
  // leaves the open flag false. The last of several names wins, and an empty name counts as a
  // missing one.
  const struct {
    std::vector<std::string> arguments;
    std::variant<Options, Failure> result;
  } cases[] = {
      {{}, Options{"Phone", false}},
      {{"--name", "Probe", "--open"}, Options{"Probe", true}},
      {{"--open", "--name", "A", "--name", "B"}, Options{"B", true}},
      {{"--name", "--open"}, Options{"--open", false}},
      {{"--name"}, withUsage("--name needs a text")},
      {{"--name", ""}, withUsage("--name needs a text")},
      {{"-n", "x"}, withUsage("unknown option -n")},
  };
  for (const auto& c : cases) EXPECT_EQ(PairingCommands::parsePair(c.arguments), c.result) << shown(c.arguments);
}

TEST(PairingCommands, PairingsTakesNothingAndUnpairOneKeyID) {
  // Here nullopt means the arguments are fine, since the command has no options to return.
  EXPECT_EQ(PairingCommands::parsePairings({}), std::nullopt);
  const std::vector<std::string> extra{"x"};
  EXPECT_EQ(PairingCommands::parsePairings(extra), withUsage("pairings takes no argument"));

  const std::string id = "0123456789abcdef";
  // The outer parentheses keep the comma in the template arguments from splitting the macro's
  // arguments.
  EXPECT_EQ(PairingCommands::parseUnpair(std::vector<std::string>{id}), (std::variant<std::string, Failure>(id)));
  // An id is exactly sixteen lower-case hexadecimal digits. Tried here are none, fifteen,
  // seventeen, upper case, the letter g and two ids.
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {}, {id.substr(1)}, {id + "0"}, {"0123456789ABCDEF"}, {"0123456789abcdeg"}, {id, id}}) {
    EXPECT_EQ(PairingCommands::parseUnpair(arguments), (std::variant<std::string, Failure>(usage))) << shown(arguments);
  }
}

TEST(PairingCommands, PrintedLines) {
  Pairing pairing{"0123456789abcdef", "Probe", std::vector<std::uint8_t>(32, 7),
                  VelmoJSON::parseDate("2026-03-01T09:30:00Z").value()};
  EXPECT_EQ(PairingCommands::pairedText(pairing, "/h/pairing-0123456789abcdef.png", 4751),
            "Paired Probe (id 0123456789abcdef).\n"
            "QR code: /h/pairing-0123456789abcdef.png\n"
            "Scan it with Velmo Dassik on the phone, then delete the image: it holds the pairing secret.\n"
            "The hub must run with --lan (port 4751) to be reachable from the phone.\n");
  EXPECT_EQ(PairingCommands::pairingLine(pairing), "0123456789abcdef  Probe  2026-03-01T09:30:00Z");
  // The name is cut to 60 characters: "Two lines " takes 10, then 49 letters and the ellipsis fill
  // the rest. The line feed has become a space.
  pairing.name = "Two\nlines " + std::string(60, 'x');
  EXPECT_EQ(PairingCommands::pairingLine(pairing),
            "0123456789abcdef  Two lines " + std::string(49, 'x') + "\xe2\x80\xa6  2026-03-01T09:30:00Z");
  // A name cannot repaint the terminal or reorder the line.
  pairing.name = "\x1b]0;pwned\x07Phone \xe2\x80\xae" "enohp";
  // The literals are split after some hex escapes because a following E or e would be read as
  // another digit of the escape.
  EXPECT_EQ(PairingCommands::pairingLine(pairing),
            "0123456789abcdef  \xe2\x80\xb9" "ESC\xe2\x80\xba]0;pwned\xe2\x80\xb9U+0007\xe2\x80\xbaPhone "
            "\xe2\x80\xb9U+202E\xe2\x80\xba" "enohp  2026-03-01T09:30:00Z");
}

}  // namespace
}  // namespace velmo
