/*
 * Reads a strings file into a map from key to text. Loading checks the file's type and size, then
 * hands its bytes to a parser that moves one position forward through the text, skipping blanks
 * and comments between tokens. Each step reports failure to its caller, and a single failure
 * discards the table, so callers get all entries or nothing. The parser only views the text, while
 * the finished table owns its strings.
 */
#include "VelmoShared/Localization/StringsTable.h"

#include "VelmoShared/Text/Text.h"

#include <fstream>
#include <iterator>

namespace velmo {
namespace {

// "/" and ":" belong to words, so an unquoted a//b is one word. A comment is recognized only where
// skip runs, between tokens.
bool isWordCharacter(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         c == '+' || c == '/' || c == ':' || c == '.' || c == '-';
}

int hexValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // Skips white space and comments; false on an unterminated block comment.
  bool skip() {
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
        ++at_;
      } else if (text_.substr(at_, 2) == "/*") {
        const auto end = text_.find("*/", at_ + 2);
        if (end == std::string_view::npos) return false;
        at_ = end + 2;
      } else if (text_.substr(at_, 2) == "//") {
        const auto end = text_.find('\n', at_);
        at_ = end == std::string_view::npos ? text_.size() : end + 1;
      } else {
        break;
      }
    }
    return true;
  }

  bool atEnd() const noexcept { return at_ >= text_.size(); }

  bool take(char c) {
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }

  std::optional<std::string> string() {
    if (take('"')) return quoted();
    std::string word;
    while (at_ < text_.size() && isWordCharacter(text_[at_])) word.push_back(text_[at_++]);
    // An empty word means that no token starts here and is an error, whereas the quoted "" is a
    // valid empty text.
    if (word.empty()) return std::nullopt;
    return word;
  }

 private:
  std::optional<std::string> quoted() {
    std::string out;
    char32_t pendingHigh = 0;  // a high surrogate waiting for its low half
    // Called before anything that cannot complete a surrogate pair, so a lone high half becomes
    // U+FFFD in its place and does not join a low half further on.
    const auto flushHigh = [&] {
      if (pendingHigh) Text::appendUTF8(out, 0xFFFD);
      pendingHigh = 0;
    };
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') {
        flushHigh();
        return out;
      }
      if (c != '\\') {
        flushHigh();
        out.push_back(c);
        continue;
      }
      if (at_ >= text_.size()) return std::nullopt;
      const char e = text_[at_++];
      if (e == 'U' || e == 'u') {
        char32_t unit = 0;
        int digits = 0;
        // Takes one to four hex digits and stops at the first other character; a shorter escape
        // followed by a hex letter would swallow it.
        for (; digits < 4 && at_ < text_.size() && hexValue(text_[at_]) >= 0; ++digits) {
          unit = unit * 16 + static_cast<char32_t>(hexValue(text_[at_++]));
        }
        if (digits == 0) return std::nullopt;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          flushHigh();
          pendingHigh = unit;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
          if (pendingHigh) {
            // Each half carries ten bits: \UD83D\UDE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600, written as one UTF-8 sequence.
            Text::appendUTF8(out, 0x10000 + ((pendingHigh - 0xD800) << 10) + (unit - 0xDC00));
            pendingHigh = 0;
          } else {
            Text::appendUTF8(out, 0xFFFD);
          }
        } else {
          flushHigh();
          Text::appendUTF8(out, unit);
        }
        continue;
      }
      flushHigh();
      if (e >= '0' && e <= '7') {
        unsigned value = static_cast<unsigned>(e - '0');
        // Up to three octal digits in all, taken as a code point and not as a raw byte: \101 is 1,
        // then 8, then 65, "A"; \351 is 233 and takes two bytes in UTF-8.
        for (int i = 0; i < 2 && at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '7'; ++i) {
          value = value * 8 + static_cast<unsigned>(text_[at_++] - '0');
        }
        Text::appendUTF8(out, value);
        continue;
      }
      switch (e) {
        case 'a': out.push_back('\a'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'v': out.push_back('\v'); break;
        default: out.push_back(e); break;  // \" \' \\ and any other character stand for themselves
      }
    }
    return std::nullopt;  // unterminated
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<StringsTable> StringsTable::parse(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  StringsTable table;
  Parser parser(text);
  while (true) {
    if (!parser.skip()) return std::nullopt;
    // The only successful way out, reached between entries; an empty or comment-only text
    // therefore gives an empty table, not a failure.
    if (parser.atEnd()) return table;
    auto key = parser.string();
    if (!key || !parser.skip()) return std::nullopt;
    std::optional<std::string> value;
    if (parser.take('=')) {
      if (!parser.skip()) return std::nullopt;
      value = parser.string();
      if (!value || !parser.skip()) return std::nullopt;
    } else {
      // A copy, because key and value are both moved into the map below.
      value = *key;
    }
    if (!parser.take(';')) return std::nullopt;
    // When a key occurs twice, the later entry wins.
    table.entries_.insert_or_assign(std::move(*key), std::move(*value));
  }
}

std::optional<StringsTable> StringsTable::load(const std::filesystem::path& file) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
  const auto size = std::filesystem::file_size(file, error);
  if (error || size > maxBytes) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The size is tested again because the file may have grown since file_size; exactly maxBytes is
  // still accepted.
  if (in.bad() || text.size() > maxBytes) return std::nullopt;
  return parse(text);
}

// The pointer leads into the table and is good only as long as the table keeps the entry. The
// map's transparent comparison lets the key be searched without building a string.
const std::string* StringsTable::find(std::string_view key) const {
  const auto hit = entries_.find(key);
  return hit == entries_.end() ? nullptr : &hit->second;
}

}  // namespace velmo
