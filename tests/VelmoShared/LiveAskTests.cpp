#include "VelmoShared/LiveActivity/LiveAsk.h"
#include "VelmoShared/Requests/VelmoRequest.h"
#include "VelmoShared/Text/Text.h"
#include "tests/Support/SampleRequest.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <map>
#include <memory>
#include <random>

namespace velmo {

inline void PrintTo(const LiveAsk& ask, std::ostream* out) { *out << ask.toJSON().dump(); }

namespace {

using testing::sampleRequest;

using nlohmann::json;
using testing::repeat;

const std::string dots = "\u2022\u2022\u2022";

// Replaces every match as the redaction does, honouring a rule's kept alternative.
std::string replaceAll(std::string_view pattern, std::string_view replacement, std::optional<int> keptWithout,
                       std::string_view text) {
  static std::map<std::string, std::unique_ptr<icu::RegexPattern>, std::less<>> compiled;
  auto it = compiled.find(pattern);
  if (it == compiled.end()) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    std::unique_ptr<icu::RegexPattern> made(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(std::string(pattern)), UREGEX_DOTALL, where, status));
    EXPECT_TRUE(U_SUCCESS(status)) << pattern;
    if (U_FAILURE(status)) return "";
    it = compiled.emplace(std::string(pattern), std::move(made)).first;
  }
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString input = icu::UnicodeString::fromUTF8(std::string(text));
  std::unique_ptr<icu::RegexMatcher> matcher(it->second->matcher(input, status));
  const icu::UnicodeString templ = icu::UnicodeString::fromUTF8(std::string(replacement));
  icu::UnicodeString out;
  while (matcher->find(status)) {
    if (keptWithout && matcher->start(*keptWithout, status) < 0) continue;
    matcher->appendReplacement(out, templ, status);
  }
  matcher->appendTail(out);
  std::string result;
  out.toUTF8String(result);
  return result;
}

TEST(LiveAskMask, EachRuleHidesItsSecretAndLeavesTheNearMiss) {
  const struct {
    const char* rule;
    std::string text;
    std::string masked;
  } cases[] = {
      {"private key", "cat k\n-----BEGIN RSA PRIVATE KEY-----\nMIIE\n-----END RSA PRIVATE KEY-----\nnext line",
       "cat k\n" + dots},
      {"private key", "-----BEGIN PRIVATE KEY-----", dots},
      {"private key", "-----BEGIN rsa PRIVATE KEY----- x", "-----BEGIN rsa PRIVATE KEY----- x"},
      {"private key", "-----BEGIN PUBLIC KEY-----\nMIIB", "-----BEGIN PUBLIC KEY-----\nMIIB"},
      {"bearer", "echo Bearer abc123def456", "echo Bearer " + dots},
      // The scheme is the value of a secret-named header too.
      {"bearer", "-H 'Authorization: Bearer abc123def456'", "-H 'Authorization: " + dots + " " + dots + "'"},
      {"bearer", "basic\tdXNlcjpwYXNz==", "basic\t" + dots},
      {"bearer", "Bearer abcdefghijkl", "Bearer abcdefghijkl"},
      {"bearer", "bearer ab1", "bearer ab1"},
      {"URL password", "psql postgres://bob:pw@db/x", "psql postgres://bob:" + dots + "@db/x"},
      {"URL password", "see -http://u:p@h", "see -http://u:" + dots + "@h"},
      {"URL password", "open https://example.com:8080/x", "open https://example.com:8080/x"},
      {"user option", "curl -u admin:hunter2 https://x", "curl -u admin:" + dots + " https://x"},
      {"user option", "curl --user=admin:hunter2", "curl --user=admin:" + dots},
      {"user option", "curl -u admin https://x", "curl -u admin https://x"},
      {"assignment", "export GITHUB_TOKEN=ghp_" + repeat("a", 36), "export GITHUB_TOKEN=" + dots},
      {"assignment", "DB_PASSWORD='s3cret' run", "DB_PASSWORD='" + dots + "' run"},
      {"assignment", "x.api-key : \"v\"", "x.api-key : \"" + dots + "\""},
      {"assignment", "MONKEY=banana", "MONKEY=banana"},
      {"assignment", "name = value", "name = value"},
      {"option", "tool --api-key abc123", "tool --api-key " + dots},
      {"option", "tool --session_id=\"abc\"", "tool --session_id=\"" + dots + "\""},
      {"option", "tool --api-key 'abc'", "tool --api-key '" + dots + "'"},
      {"option", "tool --verbose yes", "tool --verbose yes"},
      {"mysql", "mysql -u root -phunter2 db", "mysql -u root -p" + dots + " db"},
      {"mysql", "mysql -u root -p", "mysql -u root -p"},
      {"mysql", "mysql db | grep -pattern", "mysql db | grep -pattern"},
      {"two-letter key", "sk-proj-" + repeat("A1", 10), dots},
      {"two-letter key", "sk-short", "sk-short"},
      {"GitHub", "ghp_" + repeat("b", 36), dots},
      {"GitHub", "ghp_" + repeat("b", 19), "ghp_" + repeat("b", 19)},
      {"GitHub fine-grained", "github_pat_" + repeat("c", 22), dots},
      {"GitHub fine-grained", "github_pat_short", "github_pat_short"},
      {"GitLab", "glpat-" + repeat("d", 20), dots},
      {"GitLab", "glpat-" + repeat("d", 15), "glpat-" + repeat("d", 15)},
      {"Slack", "xoxb-1234567890-abc", dots},
      {"Slack", "xoxq-1234567890", "xoxq-1234567890"},
      {"AWS", "id AKIAIOSFODNN7EXAMPLE", "id " + dots},
      {"AWS", "AKIAIOSFODNN7EXAMPL", "AKIAIOSFODNN7EXAMPL"},
      {"AWS", "AKIAIOSFODNN7EXAMPLEX", "AKIAIOSFODNN7EXAMPLEX"},
      {"Google", "AIza" + repeat("e", 35), dots},
      {"Google", "AIza" + repeat("e", 29), "AIza" + repeat("e", 29)},
      {"JWT", "t=eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.abcdefghijk", "t=" + dots},
      {"JWT", "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0", "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0"},
      {"npm", "npm_" + repeat("f1", 18), dots},
      {"npm", "npm_" + repeat("f", 29), "npm_" + repeat("f", 29)},
      {"long token", "key 0123456789abcdefghijklmnopqr", "key " + dots},
      {"long token", "key 0123456789abcdefghijklmnopq", "key 0123456789abcdefghijklmnopq"},
      {"long token", repeat("g", 40), repeat("g", 40)},
      {"base64", "AbCdEfGhIjKlMnOpQrSt/UvWxYz0123456789+ab", dots},
      {"base64", "AbCdEfGhIjKlMnOpQrSt/UvWxYz0123456789+a", "AbCdEfGhIjKlMnOpQrSt/UvWxYz0123456789+a"},
  };
  for (const auto& c : cases) EXPECT_EQ(LiveAsk::mask(c.text), c.masked) << c.rule << ": " << c.text;
}

// Where a rule is written to start only where a run begins, it must find what the plain form
// of the rule finds. Random texts of the pieces those rules look at.
TEST(LiveAskMask, RulesWrittenForSpeedMatchTheirPlainForms) {
  constexpr const char* words =
      "(?:TOKEN|SECRET|PASSWORD|PASSWD|PASSPHRASE|PWD|AUTH|CREDENTIAL|COOKIE|API[_-]?KEY|ACCESS[_-]?KEY|"
      "PRIVATE[_-]?KEY|SESSION[_-]?ID)";
  const struct {
    std::size_t rule;  // 1-based
    std::string plain;
    std::string replacement;
  } rules[] = {
      {3, R"re((?i)\b([a-z][a-z0-9+.-]*://[^\s/:@]+):[^\s/@]+@)re", "$1:" + dots + "@"},
      {5, std::string(R"re((?i)(\b[A-Za-z0-9_.-]*)re") + words + R"re([A-Za-z0-9_.-]*['"]?\s*[=:]\s*['"]?)([^\s'"&;|]+))re",
       "$1" + dots},
      {6, std::string(R"re((?i)(--?[A-Za-z0-9_.-]*)re") + words + R"re([A-Za-z0-9_.-]*(?:=|\s+))(['"]?)([^\s'"]+))re",
       "$1$2" + dots},
      {7, R"re(\b((?:mysql|mysqldump|mysqladmin|mariadb)\b[^|;&]*?\s-p)(\S+))re", "$1" + dots},
      {15, R"re(\beyJ[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,})re", dots},
  };
  const std::vector<std::string> pieces = {
      "a",   "A",    "\u00e9", "\u017f", "-",      "--",  ".",   "_",     "+",     ":",    "/",     "//",
      "://", "@",    " ",      "\n",     "=",      "'",   "\"",  "&",     ";",     "|",    "0",     "9",
      "x",   "http", "token",  "Api_Key", "sess-ion", "session-id", "pwd", "mysql", "mariadb", "-p", "-ppw", "-u",
      "eyJ", "abcdefgh", "\u0301"};
  std::mt19937 random(20240611);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(0, 16);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (int n = length(random); n > 0; --n) text += pieces[pick(random)];
    for (const auto& rule : rules) {
      const LiveAsk::Rule& fast = LiveAsk::rules()[rule.rule - 1];
      ASSERT_EQ(replaceAll(fast.pattern, fast.replacement, fast.keptWithout, text),
                replaceAll(rule.plain, rule.replacement, std::nullopt, text))
          << "rule " << rule.rule << " on \"" << text << "\"";
    }
  }
}

TEST(LiveAskMask, TextsThatMadePlainRulesCrawlAreMaskedExactly) {
  // Each of these kept the plain forms of the rules busy from a tenth of a second to seconds;
  // none may run out of its step budget, which would mask the whole text.
  const struct {
    std::string text;
    std::string masked;
  } cases[] = {
      {repeat("a-", 2000), repeat("a-", 2000)},
      {repeat("mysql ", 1333), repeat("mysql ", 1333)},
      {repeat("eyJ-", 1000), repeat("eyJ-", 1000)},
      {repeat("-", 4000), repeat("-", 4000)},
      {"http://" + repeat("a:", 2000), "http://" + repeat("a:", 2000)},
      {repeat("a.", 2000) + "TOKEN=x", repeat("a.", 2000) + "TOKEN=" + dots},
      {repeat("--a", 1300) + "_pwd 1", repeat("--a", 1300) + "_pwd " + dots},
  };
  for (const auto& c : cases) EXPECT_EQ(LiveAsk::mask(c.text), c.masked) << c.text.substr(0, 20);
}

TEST(LiveAskLine, MakesOneLineWithInvisibleCharactersShown) {
  const struct {
    std::string text;
    std::string line;
  } cases[] = {
      {"a\tb\nc", "a b c"},
      {"   a   b  ", "a b"},
      {"a\u200Bb", "a\u2039U+200B\u203Ab"},
      {"\x1B[31mred", "\u2039ESC\u203A[31mred"},
      {"bell\x07", "bell\u2039U+0007\u203A"},
      {"tag\U000E0001", "tag\u2039U+E0001\u203A"},
      {"no\u00A0break", "no break"},  // White_Space, though not a plain space
      {repeat("a", 80), repeat("a", 80)},
      {repeat("a", 81), repeat("a", 51) + " \u2026 " + repeat("a", 26)},
      {repeat("x", 60) + "\u200B" + repeat("y", 40), repeat("x", 60) + "\u2039U+200B\u203A \u2026 " + repeat("y", 9)},
      // The first revealed character lies far in: the head starts late, with "… " in front.
      {repeat("a", 100) + "\u200B" + repeat("b", 100),
       "\u2026 " + repeat("a", 17) + "\u2039U+200B\u203A" + repeat("b", 24) + " \u2026 " + repeat("b", 26)},
      // Spaces where the cut falls are trimmed from head and tail.
      {repeat("a", 50) + " " + repeat("b", 50), repeat("a", 50) + " \u2026 " + repeat("b", 26)},
      // An unclosed "‹" is one character like any other.
      {"\u2039" + repeat("c", 100), "\u2039" + repeat("c", 50) + " \u2026 " + repeat("c", 26)},
      {repeat("\U0001F600", 80), repeat("\U0001F600", 80)},
      // A last character too big for the room: the separator still stands before the empty tail.
      {repeat("a", 100) + "e" + repeat("\u0301", 200), repeat("a", 51) + " \u2026 "},
  };
  for (const auto& c : cases) {
    const std::string line = LiveAsk::line(c.text);
    EXPECT_EQ(line, c.line) << c.text;
    EXPECT_LE(Text::count(line), LiveAsk::maxLength);
    EXPECT_LE(line.size(), LiveAsk::maxBytes);
  }
}

TEST(LiveAskLine, SummaryLosesTheSpaceACutLeftAtItsEnd) {
  VelmoRequest question;
  question.kind = VelmoRequest::Kind::question;
  question.title = repeat("a", 100) + "e" + repeat("\u0301", 200);
  const auto ask = LiveAsk::of(question);
  ASSERT_TRUE(ask);
  EXPECT_EQ(ask->text(), repeat("a", 51) + " \u2026");
  EXPECT_EQ(LiveAsk::line(ask->text()), ask->text());
}

TEST(LiveAskLine, CutKeepsBothEndsWithinCharactersAndBytes) {
  EXPECT_EQ(LiveAsk::cut(repeat("a", 20), 3), "aaa \u2026 aa");
  EXPECT_EQ(LiveAsk::cut(repeat("a", 20), 3), LiveAsk::cut(repeat("a", 20), 8));
  // Three-byte characters: the bytes bind before the characters do.
  EXPECT_EQ(LiveAsk::cut(repeat("\u6F22", 200), 1000), repeat("\u6F22", 70) + " \u2026 " + repeat("\u6F22", 35));
  EXPECT_EQ(LiveAsk::cut("short", 3), "short");
}

VelmoRequest request(VelmoRequest::Kind kind) {
  return sampleRequest({.kind = kind, .detail = "ls -la", .createdAt = Date(std::chrono::seconds(1'800'000'000))});
}

TEST(LiveAskOf, SummarisesPermissionsAndQuestionsOnly) {
  using Kind = VelmoRequest::Kind;
  EXPECT_FALSE(LiveAsk::of(request(Kind::notice)));
  EXPECT_FALSE(LiveAsk::of(request(Kind::test)));

  VelmoRequest question = request(Kind::question);
  question.title = "Deploy now?";
  question.expiresAt = question.createdAt + std::chrono::seconds(60);
  question.risk = CommandRisk(CommandRisk::Level::high, CommandRisk::Code::deletes);
  question.disguised = DisguisedText(1, false, "x");
  EXPECT_EQ(LiveAsk::of(question),
            LiveAsk(LiveAsk::Kind::question, "Deploy now?", std::nullopt, std::nullopt, std::nullopt, false,
                    question.expiresAt));
  question.title = " \n\t ";
  EXPECT_FALSE(LiveAsk::of(question));

  VelmoRequest command = request(Kind::permission);
  command.detail = "export GITHUB_TOKEN=ghp_" + repeat("z", 36) + "\n  && make";
  command.risk = CommandRisk(CommandRisk::Level::medium, CommandRisk::Code::writesFile);
  EXPECT_EQ(LiveAsk::of(command), LiveAsk(LiveAsk::Kind::command, "export GITHUB_TOKEN=" + dots + " && make",
                                          CommandRisk::Level::medium));
  command.disguised = DisguisedText(1, false, "rm\u2039U+200B\u203A -rf x");
  const auto hidden = LiveAsk::of(command);
  ASSERT_TRUE(hidden);
  EXPECT_EQ(hidden->text(), "rm\u2039U+200B\u203A -rf x");
  EXPECT_TRUE(hidden->hidden());
  command.disguised.reset();
  command.detail = "\t\n";
  EXPECT_FALSE(LiveAsk::of(command));
}

TEST(LiveAskOf, EditsNameTheFileAndCountOnlyCompleteDiffs) {
  VelmoRequest edit = request(VelmoRequest::Kind::permission);
  std::vector<std::string> lines(12, "+new");
  lines.insert(lines.end(), {"@@", "", " same", "-old", "-old", "-old"});
  const struct {
    RequestDiff diff;
    LiveAsk::Kind kind;
    std::string text;
    std::optional<std::string> counts;
  } cases[] = {
      {RequestDiff("src/a/b.cpp", false, lines, 0), LiveAsk::Kind::edit, "b.cpp", "+12 \u22123"},
      {RequestDiff("src/a/", false, lines, 4), LiveAsk::Kind::edit, "a", std::nullopt},
      {RequestDiff("/", false, lines, 0), LiveAsk::Kind::edit, "", "+12 \u22123"},
      {RequestDiff("", false, lines, 0), LiveAsk::Kind::command, "ls -la", std::nullopt},
  };
  for (const auto& c : cases) {
    edit.diff = c.diff;
    const auto ask = LiveAsk::of(edit);
    ASSERT_TRUE(ask) << c.diff.file;
    EXPECT_EQ(ask->kind(), c.kind) << c.diff.file;
    EXPECT_EQ(ask->text(), c.text) << c.diff.file;
    EXPECT_EQ(ask->counts(), c.counts) << c.diff.file;
    EXPECT_EQ(ask->added().has_value(), c.counts.has_value()) << c.diff.file;
  }
}

TEST(LiveAskJSON, WritesPresentFieldsAndReadsKeyByKeyLeniently) {
  const LiveAsk full(LiveAsk::Kind::edit, "a.txt", CommandRisk::Level::low, 2, 1, true,
                     Date(std::chrono::seconds(978307200)) + std::chrono::milliseconds(1500));
  EXPECT_EQ(full.toJSON().dump(),
            R"({"added":2,"expiresAt":1.5,"hidden":true,"kind":"edit","removed":1,"risk":"low","text":"a.txt"})");
  EXPECT_EQ(LiveAsk::fromJSON(full.toJSON()), full);
  EXPECT_EQ(LiveAsk(LiveAsk::Kind::question, "q").toJSON().dump(), R"({"hidden":false,"kind":"question","text":"q"})");

  const LiveAsk fallback(LiveAsk::Kind::command, "");
  EXPECT_EQ(LiveAsk::fromJSON(json::parse(R"({"kind":"other"})")), fallback);
  EXPECT_EQ(LiveAsk::fromJSON(json::parse(
                R"({"kind":5,"text":7,"risk":"extreme","added":"3","removed":1.5,"hidden":"yes","expiresAt":"2020"})")),
            fallback);
  const LiveAsk negative = LiveAsk::fromJSON(json::parse(R"({"kind":"edit","added":-4,"removed":0})"));
  EXPECT_EQ(negative.added(), 0);
  EXPECT_EQ(negative.counts(), "+0 \u22120");
  EXPECT_EQ(LiveAsk::fromJSON(json::parse(R"({"text":"a\u200bb  c"})")).text(), "a\u2039U+200B\u203Ab c");
  EXPECT_THROW(LiveAsk::fromJSON(json::array()), DecodeError);
}

}  // namespace
}  // namespace velmo
