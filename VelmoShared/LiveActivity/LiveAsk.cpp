#include "VelmoShared/LiveActivity/LiveAsk.h"

#include "VelmoShared/Coding/Hash.h"
#include "VelmoShared/LiveActivity/ContentStateDate.h"
#include "VelmoShared/Requests/VelmoRequest.h"
#include "VelmoShared/Text/Text.h"

#include <nlohmann/json.hpp>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace velmo {
namespace {

namespace J = VelmoJSON;
using icu::UnicodeString;
using nlohmann::json;

// The secret words of the assignment and option rules, anywhere inside a name: TOKEN, SECRET,
// PASSWORD, PASSWD, PASSPHRASE, PWD, AUTH, CREDENTIAL, COOKIE, and API, ACCESS and PRIVATE
// before KEY and SESSION before ID (together, or joined by one "_" or "-"). Grouped by their
// first letter, so that most places need one test instead of thirteen.
#define VELMO_SECRET_WORDS                                                                  \
  "(?:T(?:OKEN)|S(?:ECRET|ESSION[_-]?ID)|P(?:ASS(?:WORD|WD|PHRASE)|WD|RIVATE[_-]?KEY)|" \
  "A(?:UTH|PI[_-]?KEY|CCESS[_-]?KEY)|C(?:REDENTIAL|OOKIE))"

// Agents write these texts, and summaries are made on the hub's one loop thread, so no rule
// may rescan what a failed start already read. Where a secret may begin at many places inside
// one run of its characters, every later place in the run would fail or match exactly as the
// first one does, so such a rule tries the first place only and otherwise steps over the run
// with a second alternative that keeps it unchanged. Rules that look for secret words first
// make sure that the run is followed by what they need.
constexpr std::array<LiveAsk::Rule, 18> ruleList{{
    // 1. A private key block, to the end of the text.
    {R"re(-----BEGIN [A-Z ]*PRIVATE KEY-----.*)re", "\u2022\u2022\u2022"},
    // 2. Credentials after an HTTP authorisation scheme.
    {R"re((?i)\b(bearer|basic)(\s+)(?=[A-Za-z0-9._~+/=-]*[0-9=])[A-Za-z0-9._~+/=-]{8,})re",
     "$1$2\u2022\u2022\u2022"},
    // 3. The password of a URL.
    {R"re((?i)\b(?=[a-z])(?:([a-z][a-z0-9+.-]*+://[^\s/:@]+):[^\s/@]+@|[a-z0-9+.-]*+))re",
     "$1:\u2022\u2022\u2022@", 1},
    // 4. The password of a user option.
    {R"re((\s-u\s*|\s--user[=\s]+)([^\s:]+):(\S+))re", "$1$2:\u2022\u2022\u2022"},
    // 5. A value assigned to a name holding a secret word.
    {"(?i)\\b(?:(?=[A-Za-z0-9_.-]*+['\"]?\\s*[=:])((?>[A-Za-z0-9_.-]*?" VELMO_SECRET_WORDS
     ")[A-Za-z0-9_.-]*+['\"]?\\s*[=:]\\s*['\"]?)([^\\s'\"&;|]+)|[A-Za-z0-9_.-]++)",
     "$1\u2022\u2022\u2022", 2},
    // 6. The value of an option whose name holds a secret word.
    {"(?i)(-(?=[A-Za-z0-9_.-]*+(?:=|\\s))(?>[A-Za-z0-9_.-]*?" VELMO_SECRET_WORDS
     ")[A-Za-z0-9_.-]*+(?:=|\\s+))(['\"]?)([^\\s'\"]+)|-[A-Za-z0-9_.-]*+",
     "$1$2\u2022\u2022\u2022", 3},
    // 7. A MySQL password after "-p"; here the run is a stretch without "|", ";" and "&".
    {R"re(\b((?:mysql|mysqldump|mysqladmin|mariadb)\b[^|;&]*?\s-p)(\S+)|\b(?:mysql|mysqldump|mysqladmin|mariadb)\b[^|;&]*+)re",
     "$1\u2022\u2022\u2022", 2},
    // 8. API keys with a two-letter type code (secret, restricted, publishable).
    {R"re(\b(?:sk|rk|pk)-(?:proj-|ant-|live-|test-)?[A-Za-z0-9_-]{16,})re", "\u2022\u2022\u2022"},
    // 9. GitHub tokens.
    {R"re(\b(?:ghp|gho|ghu|ghs|ghr)_[A-Za-z0-9]{20,})re", "\u2022\u2022\u2022"},
    // 10. GitHub fine-grained personal access tokens.
    {R"re(\bgithub_pat_[A-Za-z0-9_]{20,})re", "\u2022\u2022\u2022"},
    // 11. GitLab personal access tokens.
    {R"re(\bglpat-[A-Za-z0-9_-]{16,})re", "\u2022\u2022\u2022"},
    // 12. Slack tokens.
    {R"re(\bxox[abeprs]-[A-Za-z0-9-]{10,})re", "\u2022\u2022\u2022"},
    // 13. AWS access key ids, long-term and temporary.
    {R"re(\b(?:AKIA|ASIA)[A-Z0-9]{16}\b)re", "\u2022\u2022\u2022"},
    // 14. Google API keys.
    {R"re(\bAIza[A-Za-z0-9_-]{30,})re", "\u2022\u2022\u2022"},
    // 15. JSON Web Tokens.
    {R"re((\beyJ[A-Za-z0-9_-]{8,}+\.[A-Za-z0-9_-]{8,}+\.[A-Za-z0-9_-]{8,}+)|\beyJ[A-Za-z0-9_-]*+)re",
     "\u2022\u2022\u2022", 1},
    // 16. npm access tokens.
    {R"re(\bnpm_[A-Za-z0-9]{30,})re", "\u2022\u2022\u2022"},
    // 17. A long token of letters and digits mixed.
    {R"re((?<![A-Za-z0-9_+=-])(?=[A-Za-z0-9_+=-]*[0-9])(?=[A-Za-z0-9_+=-]*[A-Za-z])[A-Za-z0-9_+=-]{28,})re",
     "\u2022\u2022\u2022"},
    // 18. Long base64 text.
    {R"re((?<![A-Za-z0-9+/=])(?=[A-Za-z0-9+/]*[0-9])(?=[A-Za-z0-9+/]*[a-z])(?=[A-Za-z0-9+/]*[A-Z])[A-Za-z0-9+/]{40,}={0,2})re",
     "\u2022\u2022\u2022"},
}};

#undef VELMO_SECRET_WORDS

struct CompiledRule {
  std::unique_ptr<icu::RegexPattern> pattern;
  UnicodeString replacement;
  std::optional<int> keptWithout;
};

// Compiled once per process; a pattern may be shared by threads, a matcher may not.
const std::vector<CompiledRule>& compiledRules() {
  static const std::vector<CompiledRule> compiled = [] {
    std::vector<CompiledRule> out;
    out.reserve(ruleList.size());
    for (std::size_t i = 0; i < ruleList.size(); ++i) {
      const auto& rule = ruleList[i];
      UErrorCode status = U_ZERO_ERROR;
      UParseError where{};
      std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(
          UnicodeString::fromUTF8(icu::StringPiece(rule.pattern.data(), static_cast<int32_t>(rule.pattern.size()))),
          UREGEX_DOTALL, where, status));
      if (U_FAILURE(status) || !pattern) {
        // The list is constant: a pattern that does not compile is a defect, found at once.
        std::fprintf(stderr, "live ask: redaction rule %zu does not compile (%s, offset %d)\n", i + 1,
                     u_errorName(status), where.offset);
        std::abort();
      }
      out.push_back(CompiledRule{
          std::move(pattern),
          UnicodeString::fromUTF8(
              icu::StringPiece(rule.replacement.data(), static_cast<int32_t>(rule.replacement.size()))),
          rule.keptWithout});
    }
    return out;
  }();
  return compiled;
}

// Match steps a rule may take, in ICU's units of 10,000 steps. Every rule runs in time linear
// in the text, far inside this; the budget is a backstop against a form no one foresaw.
int32_t stepBudget(const UnicodeString& text) { return 10 + text.length() / 100; }

enum class Replaced { same, changed, outOfSteps };

Replaced replaceAll(const CompiledRule& rule, UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(rule.pattern->matcher(text, status));
  if (U_FAILURE(status) || !matcher) return Replaced::outOfSteps;
  matcher->setTimeLimit(stepBudget(text), status);
  UnicodeString out;
  bool changed = false;
  while (matcher->find(status)) {
    // A kept match is copied with the text before the next replaced one.
    if (rule.keptWithout && matcher->start(*rule.keptWithout, status) < 0) continue;
    matcher->appendReplacement(out, rule.replacement, status);
    if (U_FAILURE(status)) return Replaced::outOfSteps;
    changed = true;
  }
  if (U_FAILURE(status)) return Replaced::outOfSteps;  // U_REGEX_TIME_OUT above all
  if (!changed) return Replaced::same;
  matcher->appendTail(out);
  text = std::move(out);
  return Replaced::changed;
}

std::string toUTF8(const UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// ---- One line and the middle cut ----

constexpr std::string_view openMarker = "\u2039";   // ‹
constexpr std::string_view closeMarker = "\u203A";  // ›
constexpr std::string_view ellipsis = "\u2026";

void appendMarker(std::string& out, char32_t scalar) {
  if (scalar == 0x1B) {
    out += "\u2039ESC\u203A";
    return;
  }
  char hex[16];
  std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(scalar));
  out.append(openMarker).append("U+").append(hex).append(closeMarker);
}

struct Atom {
  std::string_view text;
  std::size_t characters = 0;
};

// Characters, except that "‹" through the next "›" is one atom (a revealed character).
std::vector<Atom> atoms(std::string_view validText) {
  const std::vector<std::string_view> characters = Text::characterViews(validText);
  const std::size_t n = characters.size();
  // closing[i]: the index of the first character at or after i that begins with "›", or n.
  std::vector<std::size_t> closing(n + 1, n);
  for (std::size_t i = n; i-- > 0;) {
    closing[i] = characters[i].starts_with(closeMarker) ? i : closing[i + 1];
  }
  std::vector<Atom> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n;) {
    const std::size_t close = characters[i].starts_with(openMarker) ? closing[i + 1] : n;
    if (close < n) {
      const char* begin = characters[i].data();
      const char* end = characters[close].data() + characters[close].size();
      out.push_back(Atom{std::string_view(begin, static_cast<std::size_t>(end - begin)), close - i + 1});
      i = close + 1;
    } else {
      out.push_back(Atom{characters[i], 1});
      ++i;
    }
  }
  return out;
}

std::string joinedTrimmed(const std::vector<Atom>& atoms, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) out.append(atoms[i].text);
  const std::size_t begin = out.find_first_not_of(' ');
  if (begin == std::string::npos) return "";
  const std::size_t end = out.find_last_not_of(' ');
  return out.substr(begin, end - begin + 1);
}

std::string middleCut(std::string_view text, std::size_t maxLength, std::size_t maxBytes) {
  std::string storage;
  if (!Text::isValidUTF8(text)) {
    storage = Text::toValidUTF8(text);
    text = storage;
  }
  if (text.size() <= maxLength && text.size() <= maxBytes) return std::string(text);
  const std::vector<Atom> parts = atoms(text);
  std::size_t totalCharacters = 0;
  for (const auto& atom : parts) totalCharacters += atom.characters;
  if (totalCharacters <= maxLength && text.size() <= maxBytes) return std::string(text);

  const std::size_t n = parts.size();
  const std::size_t roomCharacters = maxLength - 3;  // " … " set aside
  const std::size_t roomBytes = maxBytes - 5;
  std::size_t headCharacters = 2 * roomCharacters / 3;
  const std::size_t headBytes = 2 * roomBytes / 3;
  std::size_t headStart = 0;

  // Keep the first revealed character visible.
  const auto marker = std::find_if(parts.begin(), parts.end(), [](const Atom& atom) {
    return atom.characters >= 2 && atom.text.starts_with(openMarker);
  });
  if (marker != parts.end()) {
    const auto i = static_cast<std::size_t>(marker - parts.begin());
    const std::size_t markerLength = marker->characters;
    std::size_t through = 0;
    for (std::size_t k = 0; k <= i; ++k) through += parts[k].characters;
    if (through <= headCharacters) {
    } else if (through + 6 <= roomCharacters) {
      headCharacters = through;
    } else if (roomCharacters < markerLength + 2) {
    } else {
      const std::size_t window = roomCharacters / 3;
      std::size_t start = i;
      std::size_t length = markerLength;
      while (start > 0 && parts[start - 1].characters + length <= window) {
        --start;
        length += parts[start].characters;
      }
      headStart = start;
      const std::size_t shrunk = headCharacters >= 2 ? headCharacters - 2 : 0;
      headCharacters = std::min(std::max(shrunk, length), roomCharacters - 2);
    }
  }

  std::size_t end = headStart;
  std::size_t usedCharacters = 0;
  std::size_t usedBytes = 0;
  while (end < n && usedCharacters + parts[end].characters <= headCharacters &&
         usedBytes + parts[end].text.size() <= headBytes) {
    usedCharacters += parts[end].characters;
    usedBytes += parts[end].text.size();
    ++end;
  }
  const bool late = headStart > 0;
  if (late) {
    usedCharacters += 2;
    usedBytes += 4;
  }
  std::size_t tail = n;
  while (tail > end && usedCharacters + parts[tail - 1].characters <= roomCharacters &&
         usedBytes + parts[tail - 1].text.size() <= roomBytes) {
    --tail;
    usedCharacters += parts[tail].characters;
    usedBytes += parts[tail].text.size();
  }

  std::string out;
  if (late) out.append(ellipsis).append(" ");
  out += joinedTrimmed(parts, headStart, end);
  const std::string tailText = joinedTrimmed(parts, tail, n);
  if (tail == end) {
    if (!tailText.empty()) out.append(" ").append(tailText);
  } else {
    out.append(" ").append(ellipsis).append(" ").append(tailText);
  }
  return out;
}

// The last "/"-separated piece of a path after one trailing "/" is dropped.
std::string fileName(std::string_view path) {
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string_view last;
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > start) last = path.substr(start, slash - start);
    start = slash + 1;
  }
  return last.empty() ? std::string(path) : std::string(last);
}

std::string summaryText(std::string_view source) { return LiveAsk::line(LiveAsk::mask(source)); }

std::optional<std::int64_t> atLeastZero(std::optional<std::int64_t> value) {
  if (value && *value < 0) return 0;
  return value;
}

}  // namespace

LiveAsk::LiveAsk(Kind kind, std::string_view text, std::optional<CommandRisk::Level> risk,
                 std::optional<std::int64_t> added, std::optional<std::int64_t> removed, bool hidden,
                 std::optional<Date> expiresAt)
    : kind_(kind),
      text_(line(text)),
      risk_(risk),
      added_(atLeastZero(added)),
      removed_(atLeastZero(removed)),
      hidden_(hidden),
      expiresAt_(expiresAt) {}

std::span<const LiveAsk::Rule> LiveAsk::rules() { return ruleList; }

std::string LiveAsk::mask(std::string_view text) {
  const auto& rules = compiledRules();
  UnicodeString current = UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  bool changed = false;
  for (const auto& rule : rules) {
    switch (replaceAll(rule, current)) {
      case Replaced::same:
        break;
      case Replaced::changed:
        changed = true;
        break;
      case Replaced::outOfSteps:
        return std::string(masked);
    }
  }
  if (!changed && Text::isValidUTF8(text)) return std::string(text);
  return toUTF8(current);
}

std::string LiveAsk::line(std::string_view text) {
  std::string mapped;
  mapped.reserve(text.size());
  for (const char32_t scalar : Text::scalars(text)) {
    if (Text::isWhiteSpace(scalar)) {
      mapped.push_back(' ');
    } else if (Text::isControlOrFormat(scalar) || Text::isDefaultIgnorable(scalar)) {
      appendMarker(mapped, scalar);
    } else {
      Text::appendUTF8(mapped, scalar);
    }
  }
  std::string joined;
  joined.reserve(mapped.size());
  for (std::size_t i = 0; i < mapped.size();) {
    const std::size_t next = mapped.find(' ', i);
    const std::size_t end = next == std::string::npos ? mapped.size() : next;
    if (end > i) {
      if (!joined.empty()) joined.push_back(' ');
      joined.append(mapped, i, end - i);
    }
    i = end + 1;
  }
  return middleCut(joined, maxLength, maxBytes);
}

std::string LiveAsk::cut(std::string_view text, std::size_t length) {
  return middleCut(text, std::max<std::size_t>(length, 8), maxBytes);
}

std::optional<LiveAsk> LiveAsk::of(const VelmoRequest& request) {
  using RequestKind = VelmoRequest::Kind;
  switch (request.kind) {
    case RequestKind::notice:
    case RequestKind::test:
      return std::nullopt;
    case RequestKind::question: {
      std::string text = summaryText(request.title);
      if (text.empty()) return std::nullopt;
      return LiveAsk(Kind::question, text, std::nullopt, std::nullopt, std::nullopt, false, request.expiresAt);
    }
    case RequestKind::permission:
      break;
  }
  const std::optional<CommandRisk::Level> risk =
      request.risk ? std::optional(request.risk->level()) : std::nullopt;
  const bool hidden = request.disguised.has_value();
  if (request.diff && !request.diff->file.empty()) {
    const RequestDiff& diff = *request.diff;
    std::optional<std::int64_t> added;
    std::optional<std::int64_t> removed;
    if (diff.moreLines == 0) {
      added = static_cast<std::int64_t>(diff.added());
      removed = static_cast<std::int64_t>(diff.removed());
    }
    return LiveAsk(Kind::edit, summaryText(fileName(diff.file)), risk, added, removed, hidden, request.expiresAt);
  }
  std::string text = summaryText(request.disguised ? std::string_view(request.disguised->text)
                                                   : std::string_view(request.detail));
  if (text.empty()) return std::nullopt;
  return LiveAsk(Kind::command, text, risk, std::nullopt, std::nullopt, hidden, request.expiresAt);
}

std::optional<std::string> LiveAsk::counts() const {
  if (kind_ != Kind::edit || !added_ || !removed_) return std::nullopt;
  return "+" + std::to_string(*added_) + " \u2212" + std::to_string(*removed_);
}

json LiveAsk::toJSON() const {
  json out{{"kind", rawValue(kind_)}, {"text", text_}, {"hidden", hidden_}};
  if (risk_) out["risk"] = rawValue(*risk_);
  if (added_) out["added"] = *added_;
  if (removed_) out["removed"] = *removed_;
  if (expiresAt_) out["expiresAt"] = ContentStateDate::toJSON(*expiresAt_);
  return out;
}

LiveAsk LiveAsk::fromJSON(const json& value) {
  J::requireObject(value, "live ask");
  const auto kindText = J::stringValue(value, "kind");
  const auto kind = kindText ? fromRawValue<Kind>(*kindText) : std::nullopt;
  const auto riskText = J::stringValue(value, "risk");
  const auto risk = riskText ? fromRawValue<CommandRisk::Level>(*riskText) : std::nullopt;
  const json* expires = J::member(value, "expiresAt");
  return LiveAsk(kind.value_or(Kind::command), J::stringValue(value, "text").value_or(""), risk,
                 J::intValue(value, "added"), J::intValue(value, "removed"),
                 J::boolValue(value, "hidden").value_or(false),
                 expires ? ContentStateDate::fromJSON(*expires) : std::nullopt);
}

}  // namespace velmo

std::size_t std::hash<velmo::LiveAsk>::operator()(const velmo::LiveAsk& ask) const noexcept {
  namespace Hash = velmo::Hash;
  std::size_t seed = static_cast<std::size_t>(ask.kind());
  Hash::combine(seed, std::hash<std::string>{}(ask.text()));
  Hash::combine(seed, Hash::of(ask.risk()));
  Hash::combine(seed, Hash::of(ask.added()));
  Hash::combine(seed, Hash::of(ask.removed()));
  Hash::combine(seed, ask.hidden() ? 1 : 0);
  Hash::combine(seed, ask.expiresAt() ? static_cast<std::size_t>(ask.expiresAt()->time_since_epoch().count()) : 0);
  return seed;
}
