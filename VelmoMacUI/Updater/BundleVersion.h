#pragma once
// The version of an app bundle: its version text and its build number.

#include <cstdint>
#include <string>

namespace velmo {

struct BundleVersion {
  std::string version;
  std::int64_t build = 0;  // builds are compared as numbers

  // "1.4.0 (140)", as the updater's log lines show a version.
  std::string description() const { return version + " (" + std::to_string(build) + ")"; }

  bool operator==(const BundleVersion&) const = default;
};

}  // namespace velmo
