/*
 * Picks the version and build compiled into the program, with the header's constant as fallback
 * for the version only, and joins them for display.
 */
#include "VelmoShared/Velmo.h"

namespace velmo::Velmo {
namespace {

// Set by the build; empty means the value is absent.
std::optional<std::string> bundleValue(std::string_view value) {
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::string appVersion() { return bundleValue(VELMO_APP_VERSION).value_or(std::string(version)); }

std::optional<std::string> appBuild() { return bundleValue(VELMO_APP_BUILD); }

std::string appVersionWithBuild() { return withBuild(appVersion(), appBuild()); }

std::string withBuild(std::string_view v, const std::optional<std::string>& build) {
  // Without the equality test a build of "1.4" on version 1.4 would read "1.4 (1.4)".
  if (!build || build->empty() || *build == v) return std::string(v);
  return std::string(v) + " (" + *build + ")";
}

}  // namespace velmo::Velmo
