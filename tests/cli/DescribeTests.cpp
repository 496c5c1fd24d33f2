/*
 * Checks how text that comes from agents is turned into one line for the terminal. oneLine joins
 * lines and cuts to a length, terminalSafe swaps control and direction characters for visible
 * marks, and describe puts a request's fields together with such text in them. The first two are
 * tested with byte tables, the last with altered copies of the sample request.
 */
#include "cli/Describe.h"
#include "tests/Support/SampleRequest.h"

#include <gtest/gtest.h>

namespace velmo {
namespace {

using testing::sampleRequest;

TEST(Describe, OneLineJoinsLinesAndCutsToTheLimit) {
  const std::string sixty(60, 'x');
  std::string combined;
  // Sixty-one of these are one over the limit. Each takes three bytes, so the expected cut keeps
  // 59 * 3 = 177 bytes and parts no accent from its letter.
  for (int i = 0; i < 61; ++i) combined += "e\xcc\x81";  // e and a combining accent: one character each
  // The ellipsis counts towards the limit: 60 characters stay whole, 61 become 59 and the
  // ellipsis. A run of line breaks gives one space, and breaks at either end give none.
  const struct {
    std::string text;
    std::size_t limit;
    std::string line;
  } cases[] = {
      {"a\n\nb\r\nc", 60, "a b c"},
      {"a\xe2\x80\xa8" "b\xc2\x85" "c\vd\fe\rf\xe2\x80\xa9g", 60, "a b c d e f g"},
      {"\n\nlead and trail\n", 60, "lead and trail"},
      {"tabs\tand  spaces stay", 60, "tabs\tand  spaces stay"},
      {sixty, 60, sixty},
      {sixty + "y", 60, std::string(59, 'x') + "\xe2\x80\xa6"},
      {combined, 60, combined.substr(0, 59 * 3) + "\xe2\x80\xa6"},
      {"", 60, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CLI::oneLine(c.text, c.limit), c.line) << c.text;
}

TEST(Describe, TerminalSafeShowsControlAndDirectionCharacters) {
  // Marks stand for whole characters, not bytes: c2 9b is the single control U+009B. A line feed
  // is marked here too, so text whose breaks should become spaces must pass through oneLine first.
  // A byte that is not UTF-8 becomes U+FFFD.
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"plain text", "plain text"},
      {"tab\tstays", "tab\tstays"},
      {"na\xc3\xafve \xf0\x9f\x91\x8d", "na\xc3\xafve \xf0\x9f\x91\x8d"},
      {"\x1b[2Jclear", "\xe2\x80\xb9" "ESC\xe2\x80\xba[2Jclear"},
      {"bell\x07", "bell\xe2\x80\xb9U+0007\xe2\x80\xba"},
      {"del\x7f", "del\xe2\x80\xb9U+007F\xe2\x80\xba"},
      {"csi\xc2\x9b" "31m", "csi\xe2\x80\xb9U+009B\xe2\x80\xba" "31m"},
      {"rm \xe2\x80\xae" "fdp.txt", "rm \xe2\x80\xb9U+202E\xe2\x80\xba" "fdp.txt"},
      {"\xe2\x81\xa6" "isolate\xe2\x81\xa9", "\xe2\x80\xb9U+2066\xe2\x80\xbaisolate\xe2\x80\xb9U+2069\xe2\x80\xba"},
      {"line\nbreak", "line\xe2\x80\xb9U+000A\xe2\x80\xba" "break"},
      {"bad \xff byte", "bad \xef\xbf\xbd byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(CLI::terminalSafe(c.text), c.shown) << c.text;
}

TEST(Describe, DescribesARequestOnOneLine) {
  EXPECT_EQ(CLI::describe(sampleRequest()), "abcdef  claude  permission  pending  Bash");

  VelmoRequest question = sampleRequest();
  question.agent = "mcp:probe";
  question.kind = VelmoRequest::Kind::question;
  question.title = "Ready?";
  question.options = {"Yes", "No"};
  EXPECT_EQ(CLI::describe(question), "abcdef  mcp:probe  question  pending  Ready?  [Yes | No]");

  VelmoRequest full = sampleRequest();
  full.state = VelmoRequest::State::answered;
  full.title = "Run\nthis";
  // The detail is cut to 100 characters: "ls -la " takes 7, then 92 letters and the ellipsis.
  full.detail = "ls -la\n" + std::string(120, 'z');
  full.passedThrough = std::string(VelmoRequest::readOnlyPass);
  EXPECT_EQ(CLI::describe(full), "abcdef  claude  permission  answered  Run this  ls -la " + std::string(92, 'z') +
                                     "\xe2\x80\xa6  (let through, read-only)");

  VelmoRequest disguised = sampleRequest();
  disguised.detail = "echo \"x\"\u0301; rm -rf ~";
  // The expected line shows this text in place of the detail, so the accent placed on the closing
  // quotation mark can be seen.
  disguised.disguised = DisguisedText(1, false, "echo \"x\"\u2039U+0301\u203A; rm -rf ~");
  EXPECT_EQ(CLI::describe(disguised), "abcdef  claude  permission  pending  Bash  echo \"x\"\u2039U+0301\u203A; rm -rf ~");
}

TEST(Describe, AgentTextCannotRepaintTheLine) {
  VelmoRequest hostile = sampleRequest();
  hostile.agent = "x\x1b]0;title\x07";
  hostile.title = "\x1b[1A\x1b[2Kallow";
  hostile.detail = "cat \xe2\x80\xae" "txt.sh";
  // Were the line feed printed, the rest would look like a second, genuine request. It is marked,
  // not turned into a space, so the forged part stays inside the option brackets.
  hostile.options = {"Yes\nabcdef  claude  permission  pending  ok", "No"};
  const std::string line = CLI::describe(hostile);
  EXPECT_EQ(line.find('\x1b'), std::string::npos);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_EQ(line.find("\xe2\x80\xae"), std::string::npos);
  EXPECT_EQ(line,
            "abcdef  x\xe2\x80\xb9" "ESC\xe2\x80\xba]0;title\xe2\x80\xb9U+0007\xe2\x80\xba  permission  pending  "
            "\xe2\x80\xb9" "ESC\xe2\x80\xba[1A\xe2\x80\xb9" "ESC\xe2\x80\xba[2Kallow  cat \xe2\x80\xb9U+202E\xe2\x80\xbatxt.sh  "
            "[Yes\xe2\x80\xb9U+000A\xe2\x80\xba" "abcdef  claude  permission  pending  ok | No]");
}

}  // namespace
}  // namespace velmo
