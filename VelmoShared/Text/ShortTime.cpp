#include "VelmoShared/Text/ShortTime.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>

namespace velmo::ShortTime {

std::string text(std::chrono::system_clock::time_point date, std::string_view locale) {
  const std::string tag(locale);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale chosen = icu::Locale::forLanguageTag(tag, status);
  // A formatter per call: formatters are not thread-safe, and a text is rarely asked for.
  std::unique_ptr<icu::DateFormat> format(
      icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, U_SUCCESS(status) ? chosen : icu::Locale::getRoot()));
  if (!format) return {};
  icu::UnicodeString formatted;
  format->format(std::chrono::duration<double, std::milli>(date.time_since_epoch()).count(), formatted);
  std::string out;
  formatted.toUTF8String(out);
  return out;
}

}  // namespace velmo::ShortTime
