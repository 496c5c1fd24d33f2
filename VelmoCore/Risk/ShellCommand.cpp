#include "VelmoCore/Risk/ShellCommand.h"

#include "VelmoShared/Text/Text.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace velmo::RiskClassifier {
namespace {

// The shell reads bytes, and in UTF-8 every byte of a character beyond ASCII is a word byte:
// only ASCII scalars quote, escape, separate, redirect or substitute. So the line is walked
// scalar by scalar, not by user-perceived characters, and a quote that carries a combining
// mark is still a quote (the mark is literal text after it), a line feed after a carriage
// return still ends the command, and a mark before a separator does not swallow it.
std::vector<std::string_view> scalarViews(std::string_view validText) {
  std::vector<std::string_view> out;
  out.reserve(validText.size());
  for (std::size_t i = 0; i < validText.size();) {
    const unsigned char lead = static_cast<unsigned char>(validText[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    out.push_back(validText.substr(i, length));
    i += length;
  }
  return out;
}

// A scalar that is exactly the one ASCII byte `c`.
bool is(std::string_view scalar, char c) { return scalar.size() == 1 && scalar[0] == c; }

bool isNumberCharacter(std::string_view scalar) {
  if (scalar.empty()) return false;
  const unsigned char first = static_cast<unsigned char>(scalar[0]);
  if (first < 0x80) return first >= '0' && first <= '9';
  const std::u32string scalars = Text::scalars(scalar);
  return !scalars.empty() && Text::isNumber(scalars.front());
}

bool isAllNumbers(std::string_view text) {
  bool ascii = true;
  for (unsigned char c : text) {
    if (c >= 0x80) {
      ascii = false;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  if (ascii) return true;
  const std::u32string scalars = Text::scalars(text);
  return std::all_of(scalars.begin(), scalars.end(), [](char32_t c) { return Text::isNumber(c); });
}

class Parser {
 public:
  // Ill-formed UTF-8 is read with U+FFFD in place of each bad sequence.
  explicit Parser(std::string_view line)
      : repaired_(Text::isValidUTF8(line) ? std::string() : Text::toValidUTF8(line)),
        chars_(scalarViews(repaired_.empty() ? line : std::string_view(repaired_))) {}

  std::vector<Part> run() {
    const std::size_t n = chars_.size();
    std::size_t i = 0;
    while (i < n) {
      const std::string_view c = chars_[i];
      if (is(c, '\\')) {
        if (i + 1 < n) {
          append(chars_[i + 1]);
          i += 2;
        } else {
          i += 1;
        }
      } else if (is(c, '\'')) {
        std::size_t j = i + 1;
        while (j < n && !is(chars_[j], '\'')) word_ += chars_[j++];
        open_ = true;
        i = j < n ? j + 1 : n;
      } else if (is(c, '"')) {
        i = doubleQuoted(i + 1);
      } else if (is(c, '$') && i + 1 < n && is(chars_[i + 1], '(')) {
        i = commandSubstitution(i + 2);
      } else if (is(c, '<') && i + 1 < n && is(chars_[i + 1], '(')) {
        storeWord();
        auto [inner, next] = balanced(i + 2, '(', ')');
        part_.words.push_back("<(" + inner + ")");
        part_.substitutions.push_back(std::move(inner));
        i = next;
      } else if (is(c, '`')) {
        i = backtickSubstitution(i + 1);
      } else if (is(c, ' ') || is(c, '\t')) {
        storeWord();
        i += 1;
      } else if (is(c, '\n') || is(c, ';')) {
        endPart(false);
        i += 1;
      } else if (is(c, '|')) {
        const bool doubled = i + 1 < n && is(chars_[i + 1], '|');
        endPart(!doubled);
        i += doubled ? 2 : 1;
      } else if (is(c, '>')) {
        if (!outputRedirection(i)) break;
      } else if (is(c, '&')) {
        if (i + 1 < n && is(chars_[i + 1], '>')) {
          storeWord();
          i += 2;
          if (i < n && is(chars_[i], '>')) i += 1;
          if (i >= n) break;
          pendingTarget_ = true;
        } else if (i > 0 && is(chars_[i - 1], '>')) {
          i += 1;
        } else {
          endPart(false);
          i += (i + 1 < n && is(chars_[i + 1], '&')) ? 2 : 1;
        }
      } else {
        append(c);
        i += 1;
      }
    }
    endPart(false);
    return std::move(parts_);
  }

 private:
  void append(std::string_view character) {
    word_ += character;
    open_ = true;
  }

  void storeWord() {
    if (open_) {
      (pendingTarget_ ? part_.redirects : part_.words).push_back(std::move(word_));
      pendingTarget_ = false;
    }
    word_.clear();
    open_ = false;
  }

  void endPart(bool pipedToNext) {
    storeWord();
    if (!part_.words.empty() || !part_.redirects.empty() || !part_.substitutions.empty()) {
      part_.pipedToNext = pipedToNext;
      parts_.push_back(std::move(part_));
    }
    part_ = Part{};
  }

  // The text up to the `close` that matches an already opened one, and the index after it.
  // Quotes inside are not interpreted. An unclosed substitution runs to the end.
  std::pair<std::string, std::size_t> balanced(std::size_t from, char open, char close) const {
    std::string inner;
    int depth = 1;
    for (std::size_t i = from; i < chars_.size(); ++i) {
      const std::string_view c = chars_[i];
      if (is(c, open)) {
        ++depth;
      } else if (is(c, close)) {
        if (depth == 1) return {std::move(inner), i + 1};
        --depth;
      }
      inner += c;
    }
    return {std::move(inner), chars_.size()};
  }

  // `from` is the index after "$(".
  std::size_t commandSubstitution(std::size_t from) {
    auto [inner, next] = balanced(from, '(', ')');
    word_ += "$(" + inner + ")";
    open_ = true;
    part_.substitutions.push_back(std::move(inner));
    return next;
  }

  // `from` is the index after the opening backtick; backticks never nest.
  std::size_t backtickSubstitution(std::size_t from) {
    auto [inner, next] = balanced(from, '\0', '`');
    part_.substitutions.push_back(std::move(inner));
    open_ = true;
    return next;
  }

  // `from` is the index after the opening quote; gives the index after the closing one.
  std::size_t doubleQuoted(std::size_t from) {
    const std::size_t n = chars_.size();
    std::size_t j = from;
    while (j < n && !is(chars_[j], '"')) {
      const std::string_view c = chars_[j];
      if (is(c, '\\')) {
        word_ += j + 1 < n ? chars_[j + 1] : c;
        j += 2;
      } else if (is(c, '$') && j + 1 < n && is(chars_[j + 1], '(')) {
        j = commandSubstitution(j + 2);
      } else if (is(c, '`')) {
        j = backtickSubstitution(j + 1);
      } else {
        word_ += c;
        j += 1;
      }
    }
    open_ = true;
    return j < n ? j + 1 : n;
  }

  // At a ">": returns false when parsing ends here. Advances `i`.
  bool outputRedirection(std::size_t& i) {
    const std::size_t n = chars_.size();
    // A descriptor prefix such as the 2 of "2>" is no word of the command.
    if (open_ && isAllNumbers(word_)) {
      word_.clear();
      open_ = false;
    } else {
      storeWord();
    }
    i += 1;
    if (i < n && (is(chars_[i], '>') || is(chars_[i], '|'))) i += 1;
    if (i >= n) return false;
    if (is(chars_[i], '&')) {
      i += 1;
      const std::size_t start = i;
      while (i < n && (isNumberCharacter(chars_[i]) || is(chars_[i], '-'))) i += 1;
      // ">&file" sends the output (and errors) to a file, like "&>file"; so does ">&2x", whose
      // word is no descriptor.
      if (i < n && startsWord(chars_[i])) {
        pendingTarget_ = true;
        i = start;
      }
      return i < n;
    }
    pendingTarget_ = true;
    return true;
  }

  static bool startsWord(std::string_view c) {
    for (char separator : {' ', '\t', '\n', ';', '|', '&', '<', '>', '(', ')'}) {
      if (is(c, separator)) return false;
    }
    return true;
  }

  std::string repaired_;
  std::vector<std::string_view> chars_;
  std::string word_;
  bool open_ = false;
  bool pendingTarget_ = false;
  Part part_;
  std::vector<Part> parts_;
};

// The host of a URL written with a scheme and an authority ("scheme://host…" or "//host…"),
// by the generic syntax; nothing when the text is no such URL or its host is empty.
std::optional<std::string> urlHost(std::string_view text) {
  const auto isAlpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  const auto isHex = [&](char c) { return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); };
  static constexpr std::string_view allowed = "-._~:/?#[]@!$&'()*+,;=%";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!isAlpha(c) && !isDigit(c) && allowed.find(c) == std::string_view::npos) return std::nullopt;
    if (c == '%' && (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2]))) return std::nullopt;
  }
  std::size_t start = 0;
  if (!text.empty() && isAlpha(text[0])) {
    std::size_t k = 1;
    while (k < text.size() && (isAlpha(text[k]) || isDigit(text[k]) || text[k] == '+' || text[k] == '-' || text[k] == '.')) ++k;
    if (k < text.size() && text[k] == ':') start = k + 1;
  }
  if (text.substr(start, 2) != "//") return std::nullopt;
  std::string_view authority = text.substr(start + 2);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view hostText;
  std::string_view rest;
  if (!authority.empty() && authority[0] == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    hostText = authority.substr(1, close - 1);
    rest = authority.substr(close + 1);
  } else {
    const auto colon = authority.find(':');
    hostText = authority.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view{} : authority.substr(colon);
  }
  if (!rest.empty()) {
    if (rest[0] != ':') return std::nullopt;
    for (char c : rest.substr(1)) {
      if (!isDigit(c)) return std::nullopt;
    }
  }
  if (hostText.empty() || hostText.find_first_of("[]@") != std::string_view::npos) return std::nullopt;
  return std::string(hostText);
}

}  // namespace

std::vector<Part> parse(std::string_view commandLine) { return Parser(commandLine).run(); }

Flags flags(std::span<const std::string> arguments) {
  Flags out;
  for (const std::string& argument : arguments) {
    if (argument.starts_with("--")) {
      std::string_view name = std::string_view(argument).substr(2);
      while (name.starts_with('=')) name.remove_prefix(1);
      out.longFlags.emplace(name.substr(0, name.find('=')));
    } else if (argument.size() > 1 && argument[0] == '-') {
      for (std::string& letter : Text::characters(std::string_view(argument).substr(1))) {
        out.shortFlags.insert(std::move(letter));
      }
    }
  }
  return out;
}

bool Flags::hasLongAbbreviating(std::string_view name) const {
  return std::any_of(longFlags.begin(), longFlags.end(),
                     [&](const std::string& given) { return !given.empty() && name.starts_with(given); });
}

std::vector<std::string> operands(std::span<const std::string> arguments) {
  std::vector<std::string> out;
  bool afterDoubleDash = false;
  for (const std::string& argument : arguments) {
    if (afterDoubleDash) {
      out.push_back(argument);
    } else if (argument == "--") {
      afterDoubleDash = true;
    } else if (!(argument.size() > 1 && argument[0] == '-')) {
      out.push_back(argument);
    }
  }
  return out;
}

std::string host(std::string_view argument) {
  if (auto urlHostName = urlHost(argument)) return *std::move(urlHostName);
  const auto colon = argument.find(':');
  if (colon == std::string_view::npos || argument.starts_with('/')) return std::string(argument);
  // The machine of "user@machine:path": the last non-empty piece between at signs.
  const std::string_view before = argument.substr(0, colon);
  std::string_view machine = before;
  while (machine.ends_with('@')) machine.remove_suffix(1);
  if (machine.empty()) return std::string(before);
  const auto at = machine.rfind('@');
  return std::string(at == std::string_view::npos ? machine : machine.substr(at + 1));
}

std::string_view lastPathComponent(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  if (path == "/") return path;
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace velmo::RiskClassifier
