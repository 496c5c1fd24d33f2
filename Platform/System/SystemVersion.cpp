/*
 * Turns the kernel release text from uname into three numbers that compare in order, tolerating
 * suffixes and missing parts.
 */
#include "Platform/System/SystemVersion.h"

#include <sys/utsname.h>

#include <charconv>

namespace velmo::SystemVersion {

OperatingSystemVersion current() {
  struct utsname names {};
  if (::uname(&names) != 0) return {};
  return fromRelease(names.release);
}

OperatingSystemVersion fromRelease(std::string_view release) {
  std::int64_t numbers[3] = {0, 0, 0};
  const char* at = release.data();
  const char* const end = release.data() + release.size();
  // For "6.1-rc3" this reads 6, steps over the dot and reads 1; the next character is '-', so the
  // loop ends with 6.1.0.
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (at == end || *at != '.') break;
      ++at;
    }
    // The digit test comes first because from_chars would accept a leading minus sign.
    if (at == end || *at < '0' || *at > '9') break;
    std::int64_t value = 0;
    const auto [next, error] = std::from_chars(at, end, value);
    if (error == std::errc()) numbers[i] = value;
    at = next;
    // A number past the range: its digits are skipped, so it stays 0.
    while (at != end && *at >= '0' && *at <= '9') ++at;
  }
  return {numbers[0], numbers[1], numbers[2]};
}

}  // namespace velmo::SystemVersion
