/*
 * Decodes, repairs, measures, cuts and compares UTF-8 text, leaving character boundaries, case
 * mapping, normalization and collation to ICU. Functions that count, cut or trim first pass their
 * input through valid(), which copies only ill-formed text, then walk it with decodeAt() by scalar
 * or forEachCharacter() by user-perceived character. The views they work on may point into a local
 * repair buffer, so results are copied out before returning. Several functions answer pure ASCII
 * text without ICU. The only state kept between calls is one character iterator per thread, apart
 * from the collator each FinderOrder owns.
 */
#include "VelmoShared/Text/Text.h"

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace velmo::Text {
namespace {

bool isASCII(std::string_view text) noexcept {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

// Decodes one scalar at `i`; on an ill-formed sequence gives U+FFFD and advances past its
// maximal subpart, as the Unicode standard recommends.
char32_t decodeAt(std::string_view s, std::size_t& i, bool& ok) noexcept {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  ok = true;
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  std::size_t need = 0;
  char32_t cp = 0;
  // The range allowed for the first continuation byte. Some lead bytes narrow it below; later
  // continuation bytes always use 0x80 to 0xBF.
  unsigned char lo = 0x80, hi = 0xBF;
  // 0xC0 and 0xC1 could only start overlong forms, so they go to the last branch with stray
  // continuation bytes and leads above 0xF4, each consumed as one bad byte.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    // After 0xE0 a lower byte would be an overlong form of a value below U+0800; after 0xED a
    // higher one would encode a surrogate.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    // After 0xF0 a lower byte would be overlong for a value below U+10000; after 0xF4 a higher one
    // would pass U+10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    ++i;
    ok = false;
    return 0xFFFD;
  }
  std::size_t j = i + 1;
  for (std::size_t k = 0; k < need; ++k, ++j) {
    if (j >= s.size()) {
      i = j;
      ok = false;
      return 0xFFFD;
    }
    const unsigned char b = byte(j);
    const unsigned char low = k == 0 ? lo : 0x80;
    const unsigned char high = k == 0 ? hi : 0xBF;
    if (b < low || b > high) {
      // The offending byte is not consumed, because it may start a sequence of its own: E2 82 41
      // reads as one U+FFFD and then "A".
      i = j;
      ok = false;
      return 0xFFFD;
    }
    // Each continuation byte adds six bits: E2 82 AC goes from 0x02 to 0x82 to 0x20AC, the euro
    // sign.
    cp = (cp << 6) | (b & 0x3F);
  }
  i = j;
  return cp;
}

// Lets a unique_ptr release a UText that ICU allocated, also when an exception leaves the scope.
struct UTextCloser {
  void operator()(UText* t) const noexcept { utext_close(t); }
};

// Break iterators hold a position and cannot be shared between threads, so each thread creates one
// at first use and keeps it. Code running inside a forEachCharacter() visit must not start another
// walk over non-ASCII text on the same thread: it would move this iterator to other text.
icu::BreakIterator& characterIterator() {
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) throw std::runtime_error("ICU character iterator unavailable");
    return it;
  }();
  return *iterator;
}

// Calls `visit(start, end)` for each character of valid UTF-8 text until it returns false.
template <typename Visit>
void forEachCharacter(std::string_view text, Visit&& visit) {
  // In ASCII the only character of two bytes is a carriage return with its line feed, so no
  // iterator is needed.
  if (isASCII(text)) {
    for (std::size_t i = 0; i < text.size();) {
      const std::size_t len = (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
      if (!visit(i, i + len)) return;
      i += len;
    }
    return;
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UText, UTextCloser> ut(
      utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
  if (U_FAILURE(status)) throw std::runtime_error("ICU text unavailable");
  icu::BreakIterator& it = characterIterator();
  // Over a UTF-8 UText the iterator reports byte offsets, which can cut the view directly without
  // conversion.
  it.setText(ut.get(), status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU text unavailable");
  int32_t start = it.first();
  for (int32_t end = it.next(); end != icu::BreakIterator::DONE; start = end, end = it.next()) {
    if (!visit(static_cast<std::size_t>(start), static_cast<std::size_t>(end))) break;
  }
}

// Valid UTF-8 as a view when it already is; otherwise repaired into `storage`.
std::string_view valid(std::string_view text, std::string& storage) {
  // The result may point into `storage`, so the caller must keep that string alive and unchanged
  // for as long as it uses the view.
  if (isValidUTF8(text)) return text;
  storage = toValidUTF8(text);
  return storage;
}

// The byte offset just behind the first n characters, or the end of a shorter text, in which case
// `counted` stays below n. The text must be valid UTF-8.
std::size_t offsetAfterCharacters(std::string_view text, std::size_t n, std::size_t& counted) {
  counted = 0;
  std::size_t offset = 0;
  if (n == 0) return 0;
  forEachCharacter(text, [&](std::size_t, std::size_t end) {
    // Stored before the count is tested, so the nth character is included when the walk stops on
    // it.
    offset = end;
    return ++counted < n;
  });
  return offset;
}

}  // namespace

bool isValidUTF8(std::string_view text) noexcept {
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    bool ok = true;
    decodeAt(text, i, ok);
    if (!ok) return false;
  }
  return true;
}

std::string toValidUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    bool ok = true;
    const char32_t cp = decodeAt(text, i, ok);
    if (ok) {
      // A well-formed sequence is copied byte for byte; only a bad one is re-encoded. The result
      // can outgrow the input: "a", 0xFF, "b" takes three bytes in and five out.
      out.append(text.substr(start, i - start));
    } else {
      appendUTF8(out, cp);
    }
  }
  return out;
}

std::u32string scalars(std::string_view text) {
  std::u32string out;
  // Every scalar uses up at least one byte, so the byte count is an upper bound and the string
  // never reallocates.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    bool ok = true;
    out.push_back(decodeAt(text, i, ok));
  }
  return out;
}

void appendUTF8(std::string& out, char32_t cp) {
  // Surrogates and values past U+10FFFF have no UTF-8 form; replacing them keeps the output
  // well-formed whatever the caller passes.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // The lead byte takes the top four bits and the next two take six each: U+20AC becomes E2 82
    // AC.
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string fromScalars(std::u32string_view values) {
  std::string out;
  // One byte per scalar is the least needed; text beyond ASCII makes the string grow.
  out.reserve(values.size());
  for (char32_t cp : values) appendUTF8(out, cp);
  return out;
}

std::size_t count(std::string_view text) {
  std::string storage;
  const std::string_view v = valid(text, storage);
  std::size_t n = 0;
  forEachCharacter(v, [&](std::size_t, std::size_t) {
    ++n;
    return true;
  });
  return n;
}

std::vector<std::string> characters(std::string_view text) {
  std::string storage;
  // The views may point into `storage`, which lives until the return below has copied each one
  // into its own string.
  const std::vector<std::string_view> views = characterViews(valid(text, storage));
  return {views.begin(), views.end()};
}

// Does no repair of its own, since views into a repaired local copy would dangle after the return.
std::vector<std::string_view> characterViews(std::string_view validText) {
  std::vector<std::string_view> out;
  out.reserve(validText.size());
  forEachCharacter(validText, [&](std::size_t start, std::size_t end) {
    out.push_back(validText.substr(start, end - start));
    return true;
  });
  return out;
}

std::string prefix(std::string_view text, std::size_t n) {
  std::string storage;
  const std::string_view v = valid(text, storage);
  std::size_t counted = 0;
  // With n at 0 the offset is 0 and the result empty; with n beyond the end it is the whole
  // repaired text.
  return std::string(v.substr(0, offsetAfterCharacters(v, n, counted)));
}

std::string clip(std::string_view text, std::size_t limit) {
  std::string storage;
  const std::string_view v = valid(text, storage);
  // Cheap exits: a text with no more bytes than the limit has no more characters.
  if (v.size() <= limit) return std::string(v);
  std::size_t counted = 0;
  // One place is held back for the ellipsis. The test keeps a limit of 0 from wrapping round to a
  // huge count.
  const std::size_t keepEnd = offsetAfterCharacters(v, limit > 0 ? limit - 1 : 0, counted);
  // Does anything beyond `limit - 1` characters hold more than one character?
  std::size_t rest = 0;
  // Stops at the second character, so a long tail is not walked to its end. With limit 3, "abcd"
  // keeps "ab" and finds two more, giving "ab…"; "abc" finds one more and stays whole.
  forEachCharacter(v.substr(keepEnd), [&](std::size_t, std::size_t) { return ++rest < 2; });
  // A limit of 0 never returns the text here: a non-empty one becomes the ellipsis alone, and an
  // empty one has already left above.
  if (limit > 0 && rest <= 1) return std::string(v);
  std::string out(v.substr(0, keepEnd));
  out.append(ellipsis);
  return out;
}

bool isWhitespaceOrNewline(char32_t c) noexcept {
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85) return true;
  // The white space below U+00A0 is all listed above, so common characters skip the ICU lookup.
  // U+00A0 itself is a space separator and counts.
  if (c < 0xA0) return false;
  const int8_t type = u_charType(static_cast<UChar32>(c));
  return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

bool isLineBreak(char32_t c) noexcept {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

std::string trimmed(std::string_view text) {
  std::string storage;
  const std::string_view v = valid(text, storage);
  std::size_t begin = 0;
  std::size_t end = v.size();
  // Forward: skip leading scalars.
  while (begin < end) {
    // Decoding advances a copy, so `begin` moves only once the scalar has proved to be white
    // space.
    std::size_t next = begin;
    bool ok = true;
    if (!isWhitespaceOrNewline(decodeAt(v, next, ok))) break;
    begin = next;
  }
  // Backward: step back over continuation bytes to the start of each scalar.
  while (end > begin) {
    // Starts at the last byte and backs up to a lead byte: for U+3000, stored as E3 80 80, it
    // moves back two bytes. Valid input guarantees that a lead byte is there.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(v[start]) & 0xC0) == 0x80) --start;
    std::size_t probe = start;
    bool ok = true;
    if (!isWhitespaceOrNewline(decodeAt(v, probe, ok))) break;
    end = start;
  }
  return std::string(v.substr(begin, end - begin));
}

// Pieces are joined as they stand, without trimming: split at line breaks, "a\r\n b" gives "a", a
// joining space and " b", so two spaces in a row.
std::string joinedPieces(std::string_view text, bool (*isSeparator)(char32_t) noexcept) {
  std::string storage;
  const std::string_view v = valid(text, storage);
  std::string out;
  std::string piece;
  const auto flush = [&] {
    // Neighbouring separators find an empty piece and add nothing, which is how a carriage return
    // and line feed count as one break.
    if (piece.empty()) return;
    if (!out.empty()) out.push_back(' ');
    out += piece;
    piece.clear();
  };
  for (std::size_t i = 0; i < v.size();) {
    const std::size_t start = i;
    bool ok = true;
    const char32_t cp = decodeAt(v, i, ok);
    if (isSeparator(cp)) {
      flush();
    } else {
      piece.append(v.substr(start, i - start));
    }
  }
  // The last piece has no separator behind it and would be lost without this.
  flush();
  return out;
}

std::string joinedLines(std::string_view text) { return joinedPieces(text, isLineBreak); }

namespace {

// Full case mapping in the root locale, so the result does not follow the user's language.
template <bool upper>
std::string cased(std::string_view text) {
  // The root locale maps ASCII letters only within ASCII, so the bytes can be changed in place.
  if (isASCII(text)) {
    std::string out(text);
    for (char& c : out) {
      if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  std::string storage;
  const std::string_view v = valid(text, storage);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(v.data(), static_cast<int32_t>(v.size())));
  if (upper) {
    u.toUpper(icu::Locale::getRoot());
  } else {
    u.toLower(icu::Locale::getRoot());
  }
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

std::string lowercased(std::string_view text) { return cased<false>(text); }

std::string uppercased(std::string_view text) { return cased<true>(text); }

namespace {

// Decomposed, without its combining marks, case-folded: the form both sides of the
// comparison are brought to.
icu::UnicodeString folded(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // Decomposition splits "é" into "e" and U+0301, so the loop can drop the accent as a mark. If
  // the normalizer fails, the source is used as it is, and precomposed accents then still count.
  icu::UnicodeString decomposed = U_SUCCESS(status) ? nfd->normalize(source, status) : source;
  if (U_FAILURE(status)) decomposed = source;
  icu::UnicodeString out;
  for (int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    if ((U_GET_GC_MASK(c) & U_GC_M_MASK) == 0) out.append(c);
    // Characters outside the basic plane take two UTF-16 units, so the index moves by the
    // character's own length.
    i += U16_LENGTH(c);
  }
  // Folding goes further than lower-casing: "ß" becomes "ss", so "STRASSE" is found in "Straße".
  return out.foldCase();
}

}  // namespace

bool containsIgnoringCaseAndDiacritics(std::string_view text, std::string_view part) {
  // A part made only of combining marks folds to nothing and is then treated like an empty part.
  const icu::UnicodeString wanted = folded(part);
  // ICU finds an empty text nowhere.
  return wanted.isEmpty() || folded(text).indexOf(wanted) >= 0;
}

// The property also holds for the digits, "#" and "*", which can start keycap emoji, so a true
// result does not mean the scalar shows as a picture.
bool isEmoji(char32_t c) noexcept { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI); }

bool isEmojiModifier(char32_t c) noexcept { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI_MODIFIER); }

bool isAlphabetic(char32_t c) noexcept { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }

// Format characters include the zero-width joiner and the soft hyphen, which isControl() leaves
// out.
bool isControlOrFormat(char32_t c) noexcept {
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_CC_MASK | U_GC_CF_MASK)) != 0;
}

bool isMark(char32_t c) noexcept { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0; }

bool isDecimalDigit(char32_t c) noexcept { return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER; }

bool isWhiteSpace(char32_t c) noexcept { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

bool isDefaultIgnorable(char32_t c) noexcept {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

// Wider than isDecimalDigit(): ideographs with a numeric value, such as "三", count too.
bool isNumber(char32_t c) noexcept {
  return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool joinsPreviousCharacter(char32_t c) noexcept {
  switch (u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_GRAPHEME_CLUSTER_BREAK)) {
    case U_GCB_EXTEND:
    case U_GCB_ZWJ:
    case U_GCB_SPACING_MARK:
    case U_GCB_E_MODIFIER:  // Extend since Unicode 11; older data keep the class of its own
      return true;
    default:
      return false;
  }
}

// Prepend is a small class, for example the Arabic number sign U+0600, which is drawn together
// with the digits after it.
bool joinsNextCharacter(char32_t c) noexcept {
  return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_GRAPHEME_CLUSTER_BREAK) == U_GCB_PREPEND;
}

bool canonicallyEquivalent(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // Normalization leaves ASCII unchanged, so two ASCII texts that differ in bytes cannot be
  // equivalent.
  if (isASCII(a) && isASCII(b)) return false;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU normalizer unavailable");
  const auto normalized = [&](std::string_view text) {
    std::string storage;
    const std::string_view v = valid(text, storage);
    const icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(v.data(), static_cast<int32_t>(v.size())));
    return nfc->normalize(u, status);
  };
  const icu::UnicodeString left = normalized(a);
  const icu::UnicodeString right = normalized(b);
  // Both conversions share one status, and ICU functions do nothing once it holds a failure, so a
  // single check covers the two.
  if (U_FAILURE(status)) throw std::runtime_error("ICU normalization failed");
  return left == right;
}

std::string ownLanguageName(std::string_view localeTag) {
  std::string tag(localeTag);
  // Language tags are written with hyphens, so "en_US" has to become "en-US" before ICU parses it.
  std::replace(tag.begin(), tag.end(), '_', '-');
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale locale = icu::Locale::forLanguageTag(tag, status);
  // A tag such as "und" parses without error but has no language, so it takes the English fallback
  // as well.
  if (U_FAILURE(status) || std::string_view(locale.getLanguage()).empty()) locale = icu::Locale("en");
  icu::UnicodeString name;
  // The locale is passed twice: as the one whose language is named and as the one to name it in.
  locale.getDisplayLanguage(locale, name);
  std::string out;
  name.toUTF8String(out);
  return out.empty() ? std::string(locale.getLanguage()) : out;
}

// Keeps the ICU type out of the header. A null pointer inside means that no collation is available
// and names compare by bytes.
struct FinderOrder::Collator {
  std::unique_ptr<icu::Collator> icu;
};

FinderOrder::FinderOrder(std::optional<std::string_view> localeTag) : collator_(std::make_unique<Collator>()) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale locale = icu::Locale::getRoot();
  if (localeTag) {
    const icu::Locale tagged = icu::Locale::forLanguageTag(icu::StringPiece(localeTag->data(),
                                                                            static_cast<int32_t>(localeTag->size())),
                                                           status);
    if (U_SUCCESS(status)) locale = tagged;
    // ICU calls return at once when handed a failed status, so without this reset an unreadable
    // tag would also stop the root collator from being created.
    status = U_ZERO_ERROR;
  }
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
  if (U_FAILURE(status) || !collator) return;
  // Secondary strength tells accents apart but not case.
  collator->setStrength(icu::Collator::SECONDARY);
  collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
  // Only a collator with digit ordering switched on is kept; otherwise the object stays in byte
  // order.
  if (U_SUCCESS(status)) collator_->icu = std::move(collator);
}

// Defined here because destroying the unique_ptr needs the complete Collator type, which the
// header only declares.
FinderOrder::~FinderOrder() = default;

bool FinderOrder::operator()(std::string_view a, std::string_view b) const {
  // Without ICU's collation the names keep byte order: still a strict order.
  if (!collator_->icu) return a < b;
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult result =
      collator_->icu->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                  icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
  if (U_FAILURE(status)) return a < b;
  // "Readme" and "README" are equal at secondary strength, so neither sorts before the other; a
  // set or map using this order would hold just one of them.
  return result == UCOL_LESS;
}

}  // namespace velmo::Text
