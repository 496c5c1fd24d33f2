#pragma once
// The running system's version, which an update's lowest system version is compared with. On
// Linux it is the kernel release's leading numbers: 6.1.0 of "6.1.0-18-amd64".

#include <compare>
#include <cstdint>
#include <string_view>

namespace velmo {

struct OperatingSystemVersion {
  std::int64_t majorVersion = 0;
  std::int64_t minorVersion = 0;
  std::int64_t patchVersion = 0;

  // Major first, then minor, then patch.
  auto operator<=>(const OperatingSystemVersion&) const = default;
};

namespace SystemVersion {

// The running kernel's version; 0.0.0 when uname fails.
OperatingSystemVersion current();

// Up to three numbers joined by "." at the start of a release text, read until the first
// character that continues none of them; missing ones are 0, and so is a number too large.
OperatingSystemVersion fromRelease(std::string_view release);

}  // namespace SystemVersion
}  // namespace velmo
