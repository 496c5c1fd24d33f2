/*
 * Turns text keys, moments and agent ids into strings to show. Texts and the locale come from one
 * shared Localizer, built on the first request from the folder given to useResources, or from the
 * app's resources when none was given. That choice then holds for the life of the process, so
 * useResources has to run before anything that asks for a text, a date or the locale.
 */
#include "VelmoMacUI/MenuBar/MacL10n.h"

#include "VelmoMacUI/MenuBar/MacL10nCard.h"
#include "VelmoMacUI/MenuBar/MacL10nText.h"
#include "VelmoShared/Branding/AgentStyle.h"
#include "VelmoShared/Localization/Bundle.h"
#include "VelmoShared/Localization/Localizer.h"
#include "VelmoShared/Text/TimeZone.h"

#include <mutex>

namespace velmo::MacL10n {
namespace {

// The folder useResources chose, and whether the localizer has been made from it.
struct Source {
  std::mutex lock;
  std::shared_ptr<const Bundle> bundle;
  bool made = false;
};

Source& source() {
  static Source shared;
  return shared;
}

}  // namespace

// The lock orders this against useResources: a folder set earlier is used here, and a call that
// comes later finds made true and is refused.
const Localizer& localizer() {
  static const Localizer shared = [] {
    Source& chosen = source();
    const std::lock_guard guard(chosen.lock);
    chosen.made = true;
    return Localizer(chosen.bundle ? chosen.bundle : Bundle::resources(), "Localizable");
  }();
  return shared;
}

bool useResources(const std::filesystem::path& folder) {
  Source& chosen = source();
  const std::lock_guard guard(chosen.lock);
  if (chosen.made) return false;
  chosen.bundle = std::make_shared<const Bundle>(folder, "en");
  return true;
}

std::string locale() { return localizer().locale(); }

std::string agentName(std::string_view agent) {
  static constexpr std::string_view mcp = "mcp:";
  // "mcp:notes" gives "notes"; "mcp:" alone gives an empty name.
  if (agent.starts_with(mcp)) return std::string(agent.substr(mcp.size()));
  const AgentStyle style = AgentStyle::of(agent);
  if (!style.isNeutral()) return style.displayName();
  return std::string(agent);
}

std::string timeOfDay(std::chrono::system_clock::time_point date) {
  return TimeZone::current().shortTime(date, locale());
}

std::string abbreviatedDate(std::chrono::system_clock::time_point date) {
  return TimeZone::current().abbreviatedDate(date, locale());
}

std::string count(Int value) { return std::to_string(value); }

std::string detail::lookUp(const TextEntry& entry) { return localizer().string(entry.key, entry.english); }

std::optional<std::string> fixedText(std::string_view key) {
  const std::size_t found = findEntry(key);
  // findEntry gives the table's size for an unknown key, so that test must come before
  // texts[found] is read.
  if (found == std::size(texts) || !detail::takes(texts[found].english, {})) return std::nullopt;
  return detail::lookUp(texts[found]);
}

std::string detail::fill(const TextEntry& entry, std::span<const Localizer::Argument> arguments) {
  return localizer().format(entry.key, entry.english, arguments);
}

}  // namespace velmo::MacL10n
