#include "VelmoRelease/UpdateConfig.h"

#include <string_view>

namespace velmo::UpdateConfig {

// Both set by the build, which checks their form.
std::optional<std::string> manifestURL() {
  constexpr std::string_view host = VELMO_UPDATE_HOST;
  if (host.empty()) return std::nullopt;
  return "https://" + std::string(host) + "/updates/latest.json";
}

std::optional<std::string> updatePublicKey() {
  constexpr std::string_view key = VELMO_UPDATE_PUBLIC_KEY;
  if (key.empty()) return std::nullopt;
  return std::string(key);
}

}  // namespace velmo::UpdateConfig
