#include "VelmoCore/Risk/TextToolScripts.h"

#include <optional>
#include <string_view>
#include <vector>

namespace velmo::RiskClassifier {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isWordStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isWordChar(char c) { return isWordStart(c) || isDigit(c); }

// A long option "--name[=value]" as its name and value; a name matches every unambiguous
// abbreviation that the programs' option parsers accept.
struct LongOption {
  std::string_view name;
  std::optional<std::string_view> value;

  explicit LongOption(std::string_view word) {
    word.remove_prefix(2);
    const auto equals = word.find('=');
    name = word.substr(0, equals);
    if (equals != std::string_view::npos) value = word.substr(equals + 1);
  }
  bool abbreviates(std::string_view full) const { return !name.empty() && full.starts_with(name); }
};

// Walks an awk program's tokens: strings, regular expression literals and comments are
// skipped; a "/" starts a regular expression only where an operand is expected, so a
// misread "/" makes the scan look at more text, never at less.
bool awkProgramRunsOrWrites(std::string_view p) {
  const std::size_t n = p.size();
  bool inPrint = false;  // a print or printf statement, whose ">" is an output redirection
  char previous = '\n';  // the last significant character; 'a' after a name or literal
  const auto regexMayStart = [&] { return std::string_view("(,{};!~&|=\n?:<>").find(previous) != std::string_view::npos; };
  const auto skipQuoted = [&](std::size_t& i, char close) {
    for (++i; i < n && p[i] != close && !(close == '/' && p[i] == '\n');) i += p[i] == '\\' ? 2 : 1;
    ++i;
  };
  for (std::size_t i = 0; i < n;) {
    const char c = p[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
    } else if (c == '\\') {
      i += 2;
    } else if (c == '#') {
      while (i < n && p[i] != '\n') ++i;
    } else if (c == '\n' || c == ';' || c == '{' || c == '}') {
      inPrint = false;
      previous = c;
      ++i;
    } else if (c == '"' || (c == '/' && regexMayStart())) {
      skipQuoted(i, c);
      previous = 'a';
    } else if (c == '@') {
      return true;  // an indirect call (@name(…)) or a directive such as @load
    } else if (isWordStart(c)) {
      std::size_t j = i;
      while (j < n && isWordChar(p[j])) ++j;
      const std::string_view word = p.substr(i, j - i);
      if (word == "system") {
        std::size_t k = j;
        while (k < n && (p[k] == ' ' || p[k] == '\t')) ++k;
        if (k < n && p[k] == '(') return true;
      }
      if (word == "print" || word == "printf") inPrint = true;
      previous = 'a';
      i = j;
    } else if (c == '|') {
      if (i + 1 < n && p[i + 1] == '|') {
        previous = '|';
        i += 2;
      } else {
        return true;  // print | "cmd", "cmd" | getline, |&
      }
    } else if (c == '>' && inPrint && !(i + 1 < n && p[i + 1] == '=')) {
      return true;
    } else {
      previous = c;
      ++i;
    }
  }
  return false;
}

bool sedScriptRunsOrWrites(std::string_view s) {
  const std::size_t n = s.size();
  std::size_t i = 0;
  const auto skipBlanks = [&] {
    while (i < n && (s[i] == ' ' || s[i] == '\t')) ++i;
  };
  const auto skipDigits = [&] {
    while (i < n && isDigit(s[i])) ++i;
  };
  // From after an opening delimiter to after the closing one.
  const auto skipDelimited = [&](char delimiter) {
    while (i < n) {
      if (s[i] == '\\') {
        i += 2;
      } else if (s[i++] == delimiter) {
        return;
      }
    }
  };
  const auto skipUntil = [&](std::string_view ends) {
    while (i < n && ends.find(s[i]) == std::string_view::npos) ++i;
  };
  // Text of a, i and c: to the end of the line; a backslash continues it on the next.
  const auto skipText = [&] {
    while (i < n && s[i] != '\n') i += s[i] == '\\' ? 2 : 1;
  };
  const auto address = [&] {
    if (i >= n) return;
    const char c = s[i];
    if (isDigit(c)) {
      skipDigits();
      if (i < n && s[i] == '~') {
        ++i;
        skipDigits();
      }
    } else if (c == '$') {
      ++i;
    } else if (c == '/' || c == '\\') {
      if (c == '\\') ++i;
      if (i >= n) return;
      skipDelimited(s[i++]);
      while (i < n && (s[i] == 'I' || s[i] == 'M')) ++i;
    } else if (c == '+' || c == '~') {
      ++i;
      skipDigits();
    }
  };
  while (true) {
    while (i < n && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == ';')) ++i;
    if (i >= n) return false;
    address();
    skipBlanks();
    if (i < n && s[i] == ',') {
      ++i;
      skipBlanks();
      address();
      skipBlanks();
    }
    while (i < n && s[i] == '!') {
      ++i;
      skipBlanks();
    }
    if (i >= n) return false;
    switch (s[i++]) {
      case '{': case '}': case '=': case 'd': case 'D': case 'g': case 'G': case 'h': case 'H':
      case 'n': case 'N': case 'p': case 'P': case 'x': case 'z': case 'F':
        break;
      case '#': case 'r': case 'R':
        skipUntil("\n");
        break;
      case 'a': case 'i': case 'c':
        skipText();
        break;
      case ':': case 'b': case 't': case 'T': case 'v':
        skipUntil(";\n");
        break;
      case 'q': case 'Q': case 'l': case 'L':
        skipBlanks();
        skipDigits();
        break;
      case 's':
        if (i >= n) return false;
        if (s[i] == '\n' || s[i] == '\\') return true;
        {
          const char delimiter = s[i++];
          skipDelimited(delimiter);
          skipDelimited(delimiter);
        }
        for (; i < n; ++i) {
          const char flag = s[i];
          if (flag == 'w' || flag == 'e') return true;
          if (!(isDigit(flag) || std::string_view("gpiImM").find(flag) != std::string_view::npos)) break;
        }
        break;
      case 'y':
        if (i >= n) return false;
        {
          const char delimiter = s[i++];
          skipDelimited(delimiter);
          skipDelimited(delimiter);
        }
        break;
      default:
        return true;  // w, W and e, and any command these tests do not know
    }
  }
}

}  // namespace

bool awkCanRunOrWrite(std::span<const std::string> args) {
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view word = args[i];
    if (optionsEnded || word == "-" || !word.starts_with('-')) {
      // The program, input files and var=value operands alike: a file name rarely looks like
      // a command, and when it does the verdict only gets more careful.
      if (awkProgramRunsOrWrites(word)) return true;
    } else if (word == "--") {
      optionsEnded = true;
    } else if (word.starts_with("--")) {
      const LongOption option(word);
      for (std::string_view opaque : {"file", "exec", "include", "load"}) {
        if (option.abbreviates(opaque)) return true;
      }
      if (option.abbreviates("source") && option.value && awkProgramRunsOrWrites(*option.value)) return true;
    } else {
      for (std::size_t k = 1; k < word.size(); ++k) {
        const char letter = word[k];
        if (letter == 'f' || letter == 'E' || letter == 'i' || letter == 'l') return true;
        if (letter == 'F' || letter == 'v') {
          if (k + 1 == word.size()) ++i;  // the separator or assignment is the next word
          break;
        }
        if (letter == 'e') {
          const std::string_view source = k + 1 < word.size() ? word.substr(k + 1)
                                          : i + 1 < args.size() ? std::string_view(args[++i])
                                                                : std::string_view();
          if (awkProgramRunsOrWrites(source)) return true;
          break;
        }
      }
    }
  }
  return false;
}

bool sedCanRunOrWrite(std::span<const std::string> args) {
  std::vector<std::string_view> scripts;
  bool scriptsFromOptions = false;
  std::optional<std::string_view> firstOperand;
  bool optionsEnded = false;
  const auto valueAfter = [&](std::size_t& i) {
    return i + 1 < args.size() ? std::string_view(args[++i]) : std::string_view();
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view word = args[i];
    if (optionsEnded || word == "-" || !word.starts_with('-')) {
      if (!firstOperand) firstOperand = word;
    } else if (word == "--") {
      optionsEnded = true;
    } else if (word.starts_with("--")) {
      const LongOption option(word);
      if (option.abbreviates("expression")) {
        scriptsFromOptions = true;
        scripts.push_back(option.value ? *option.value : valueAfter(i));
      } else if (option.abbreviates("file")) {
        return true;
      } else if (option.abbreviates("line-length") && !option.value) {
        valueAfter(i);
      }
    } else {
      for (std::size_t k = 1; k < word.size(); ++k) {
        const char letter = word[k];
        if (letter == 'f') return true;
        if (letter == 'e') {
          scriptsFromOptions = true;
          scripts.push_back(k + 1 < word.size() ? word.substr(k + 1) : valueAfter(i));
          break;
        }
        if (letter == 'l') {
          if (k + 1 == word.size()) valueAfter(i);
          break;
        }
        if (letter == 'i') break;  // the rest of the word is the backup suffix
      }
    }
  }
  if (!scriptsFromOptions && firstOperand) scripts.push_back(*firstOperand);
  for (std::string_view script : scripts) {
    if (sedScriptRunsOrWrites(script)) return true;
  }
  return false;
}

}  // namespace velmo::RiskClassifier
