#pragma once
// The version of an app bundle: its version text and its build number.

#include <string>

namespace velmo {

struct BundleVersion {
  std::string version;
  int build = 0;

  bool operator==(const BundleVersion&) const = default;
};

}  // namespace velmo
