#include <gtest/gtest.h>

#include <string>

#include "VelmoCore/Adapters/ReadOnlyPass.h"
#include "VelmoCore/Risk/RiskClassifier.h"

namespace velmo {
namespace {

TEST(ReadOnlyPass, HarmlessCommandsPass) {
  const std::string passing[] = {
      "ls -la",
      "pwd",
      "cat README.md",
      "head -n 20 src/main.c",
      "git status",
      "git log --oneline -5",
      "git branch",
      "git branch -a",
      "git branch --show-current --no-color",
      "git diff --stat HEAD~1",
      "grep -n main src/app.c",
      "grep -r main .",
      "grep foo /etc/hosts",
      "rg foo",
      "rg -n foo src",
      "find . -name main.c",
      "find / -name x",
      "tree -L 2",
      "file -b x.png",
      "echo \"a b\" 'c' x=1 50% ^a ~ a,b a@b a+b",
      "  wc -l a.txt  ",
      "du -sh .",
  };
  for (const auto& command : passing) {
    ASSERT_EQ(RiskClassifier::classify(command).level(), CommandRisk::Level::low) << command;
    EXPECT_TRUE(ReadOnlyPass::isReadOnly(command)) << command;
  }
}

TEST(ReadOnlyPass, LengthLimits) {
  const std::string longest = "echo " + std::string(ReadOnlyPass::maxLength - 5, 'a');
  EXPECT_TRUE(ReadOnlyPass::isReadOnly(longest));
  EXPECT_FALSE(ReadOnlyPass::isReadOnly(longest + "a"));
  // Spaces count before trimming.
  EXPECT_FALSE(ReadOnlyPass::isReadOnly(longest + " "));
}

// Commands that one of the tests stops, grouped by the test.
TEST(ReadOnlyPass, EachTestStopsACommand) {
  const char* const refused[] = {
      // Empty once trimmed.
      "", "   ",
      // Characters outside the allowed set: no pipe, chain, redirection, variable, glob or
      // substitution, and nothing outside ASCII.
      "ls\t-la", "ls\n", "ls; pwd", "ls | wc", "ls && pwd", "ls & pwd", "ls > x", "cat < x", "echo $HOME", "echo *",
      "ls ?", "echo `pwd`", "echo (x)", "ls [ab]", "echo {a,b}", "echo !x", "ls #x", "ls \\x", "cat caf\u00e9",
      "ls \u202E", "ls\u00a0-la",
      // Not one of the commands that can pass.
      "sudo ls", "rm x", "/bin/ls", "LS",
      // Rated above low by the classifier.
      "cat .env", "cat id_rsa",
      // Secrets, by path component (lower-cased) or by the value after "=".
      "ls keychains", "ls .AWS", "cat .SSH/x", "cat a/.netrc", "ls ~/.ssh", "cat x/Credentials", "grep --file=.netrc x",
      "ls .zshrc",
      // git: only its read-only verbs, with nothing that writes or runs a helper.
      "git", "git -C x status", "git push", "git branch -D x", "git branch --color=always", "git branch new",
      "git diff --output=x", "git diff -o x", "git log --ext-diff", "git show --output-indicator-new=x",
      // find actions that run, delete or write.
      "find . -delete", "find . -fprint x", "find . -exec ls", "find . -fls x",
      // rg options that widen the search or run a program, and paths outside the folder.
      "rg --hidden foo", "rg -uu foo", "rg --no-ignore-vcs foo", "rg -L foo", "rg -. foo", "rg -z foo",
      "rg --pre=cat foo", "rg --follow foo", "rg foo /etc", "rg foo ~/x", "rg foo ../x", "rg foo a/../../x",
      // Recursive grep outside the folder, also through an abbreviated long option.
      "grep -r foo /etc", "grep -R foo ../src", "grep -d recurse foo /etc", "grep --recursive foo ~",
      "grep --rec foo /etc", "grep --directories=recurse foo /",
      // tree and file options that write; file also takes them abbreviated.
      "tree -o out.txt", "tree -R", "tree --output=x", "file -C", "file --compile", "file --comp x"};
  for (const char* command : refused) EXPECT_FALSE(ReadOnlyPass::isReadOnly(command)) << command;
}

TEST(ReadOnlyPass, SecretWords) {
  for (const char* word : {".ssh", "a/.gnupg/b", ".Password-Store", "gh", "x//gcloud/", ".env", "id_ed25519"}) {
    EXPECT_TRUE(ReadOnlyPass::isSecret(word)) << word;
  }
  for (const char* word : {"src/main.c", "ghost", "gh-pages", ".sshx", "id_ed25519.pub", ""}) {
    EXPECT_FALSE(ReadOnlyPass::isSecret(word)) << word;
  }
}

TEST(ReadOnlyPass, CommandOfTheAgentsShellTool) {
  const auto payload = [](std::string tool, std::optional<std::string> input,
                          VelmoRequest::Kind kind = VelmoRequest::Kind::permission) {
    return HookPayload{.title = tool, .detail = "d", .kind = kind, .tool = tool, .toolInput = std::move(input)};
  };
  struct Case {
    const char* agent;
    HookPayload payload;
    std::optional<std::string> command;
  } cases[] = {
      {"copilot", payload("bash", R"({"command":"ls"})"), "ls"},
      {"droid", payload("Execute", R"({"command":"","x":1})"), ""},
      {"grok", payload("run_terminal_command", R"({"command":"git status"})"), "git status"},
      {"copilot", payload("Bash", R"({"command":"ls"})"), std::nullopt},
      {"droid", payload("bash", R"({"command":"ls"})"), std::nullopt},
      {"claude", payload("Bash", R"({"command":"ls"})"), std::nullopt},
      {"Copilot", payload("bash", R"({"command":"ls"})"), std::nullopt},
      {"copilot", payload("bash", R"({"command":["ls"]})"), std::nullopt},
      {"copilot", payload("bash", R"(["ls"])"), std::nullopt},
      {"copilot", payload("bash", "{"), std::nullopt},
      {"copilot", payload("bash", std::nullopt), std::nullopt},
      {"copilot", payload("bash", R"({"command":"ls"})", VelmoRequest::Kind::question), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadOnlyPass::command(c.agent, c.payload), c.command) << c.agent;
}

}  // namespace
}  // namespace velmo
