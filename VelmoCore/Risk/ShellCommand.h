#pragma once
// A small splitter of shell command lines into simple commands, for the risk rules. It is not
// a shell grammar: it knows quotes, backslashes, command and process substitution, pipes,
// command separators and output redirections; everything else is word text.

#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::RiskClassifier {

// One simple command of a command line.
struct Part {
  std::vector<std::string> words;          // quotes and escapes removed
  std::vector<std::string> redirects;      // output redirection targets
  bool pipedToNext = false;                // ended with a single "|"
  std::vector<std::string> substitutions;  // inner text of each $(…), `…` and <(…)

  bool operator==(const Part&) const = default;
};

// Splits a command line into its simple commands, reading it as the shell does: only ASCII
// scalars quote, escape, separate, redirect or substitute, whatever marks they carry.
std::vector<Part> parse(std::string_view commandLine);

// The option letters and long option names that a run of arguments holds. Every argument is
// looked at, with no stop at "--"; "--" alone gives the empty long name.
struct Flags {
  std::set<std::string, std::less<>> shortFlags;
  std::set<std::string, std::less<>> longFlags;

  bool hasShort(std::string_view letter) const { return shortFlags.contains(letter); }
  bool hasLong(std::string_view name) const { return longFlags.contains(name); }
  // Some long name given abbreviates `name`, as option parsers that take unique prefixes read it.
  bool hasLongAbbreviating(std::string_view name) const;
};
Flags flags(std::span<const std::string> arguments);

// The arguments that are not options; everything after "--" is one, and so is a lone "-".
// Values given to options count as operands.
std::vector<std::string> operands(std::span<const std::string> arguments);

// The machine an argument names: a URL's host, the machine of "user@machine:path", or the
// text itself when it names no machine.
std::string host(std::string_view argument);

// The text after the last "/", trailing slashes ignored: "/bin/rm" and "rm" name one command.
std::string_view lastPathComponent(std::string_view path);

}  // namespace velmo::RiskClassifier
