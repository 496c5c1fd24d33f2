#include "VelmoMacUI/Updater/BundleInfo.h"

#include "VelmoShared/Text/ASCII.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>

namespace velmo {

namespace {

// Far more than the three keys take; a larger file is no bundle's.
constexpr std::size_t mostBytes = 1 << 20;

std::optional<std::string> text(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

BundleInfo BundleInfo::decode(std::string_view bytes) {
  const nlohmann::json object = nlohmann::json::parse(bytes, nullptr, false);
  if (!object.is_object()) return {};
  BundleInfo info;
  info.identifier = text(object, "CFBundleIdentifier");
  info.version = text(object, "CFBundleShortVersionString");
  if (const auto build = text(object, "CFBundleVersion")) info.build = Text::integer<std::int64_t>(*build);
  return info;
}

BundleInfo BundleInfo::read(const std::filesystem::path& app) {
  // Installed files belong to whoever installed them, root included: this is no private file.
  std::ifstream in(app / file, std::ios::binary);
  if (!in) return {};
  std::string bytes;
  char buffer[4096];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > mostBytes) return {};
  }
  if (in.bad()) return {};
  return decode(bytes);
}

}  // namespace velmo
