/*
 * Finds localized texts in a resource folder and keeps each strings table it has tried to read. A
 * lookup matches the user's languages against the "<language>.lproj" folders on disk, turns the
 * result into an ordered list of table files and returns the first text found for the key. Folder
 * and development language are fixed at construction; the table cache is the only state that
 * changes, under a mutex, so const lookups may run on several threads.
 */
#include "VelmoShared/Localization/Bundle.h"

#include "VelmoShared/Localization/StringsTable.h"
#include "Platform/System/UserAccount.h"
#include "Platform/System/UserLanguages.h"

#include <algorithm>

namespace velmo {
namespace {

constexpr std::string_view lprojType = "lproj";

// Tags compare without regard to case, with "-" and "_" as one separator.
std::string normalized(std::string_view tag) {
  std::string out(tag);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '_') c = '-';
  }
  return out;
}

// "pt_BR" is normalized to "pt-br" and gives "pt"; a tag without a separator comes back whole,
// since substr takes npos as "to the end".
std::string baseOf(std::string_view tag) {
  const std::string n = normalized(tag);
  return n.substr(0, n.find('-'));
}

}  // namespace

std::shared_ptr<const Bundle> Bundle::open(const std::filesystem::path& folder,
                                           std::optional<std::string> developmentLanguage) {
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return nullptr;
  return std::make_shared<const Bundle>(folder, std::move(developmentLanguage));
}

std::shared_ptr<const Bundle> Bundle::resources() {
  static const std::shared_ptr<const Bundle> bundle = [] {
    std::filesystem::path folder = VELMO_RESOURCES_DIR;
    if (const auto prefix = UserAccount::installPrefix()) {
      std::error_code error;
      // An install without texts (an older one) does not hide the build's.
      if (auto installed = installedResources(*prefix); std::filesystem::is_directory(installed / "en.lproj", error)) {
        folder = std::move(installed);
      }
    }
    // Built directly and not through open, so callers get a bundle and not null even when the
    // folder is missing.
    return std::make_shared<const Bundle>(std::move(folder), "en");
  }();
  return bundle;
}

std::filesystem::path Bundle::installedResources(const std::filesystem::path& prefix) {
  return prefix / "share" / "velmo-dassik";
}

Bundle::Bundle(std::filesystem::path folder, std::optional<std::string> developmentLanguage)
    : folder_(std::move(folder)), developmentLanguage_(std::move(developmentLanguage)) {}

// Defined here because the header only forward-declares StringsTable, and destroying the pointers
// in tables_ needs the complete type.
Bundle::~Bundle() = default;

std::optional<std::filesystem::path> Bundle::path(std::string_view name, std::string_view type) const {
  const auto unsafe = [](std::string_view part) {
    return part.find('/') != std::string_view::npos || part.find('\0') != std::string_view::npos;
  };
  if (name.empty() || name == "." || name == ".." || unsafe(name) || unsafe(type)) return std::nullopt;
  std::string file(name);
  if (!type.empty()) file += "." + std::string(type);
  const auto candidate = folder_ / file;
  std::error_code error;
  if (!std::filesystem::exists(candidate, error)) return std::nullopt;
  return candidate;
}

std::vector<std::string> Bundle::localizations() const {
  std::vector<std::string> out;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
    const auto& entry = it->path();
    if (entry.extension() != "." + std::string(lprojType) || !it->is_directory(error)) continue;
    const std::string name = entry.stem().string();
    if (!name.empty() && name != "Base") out.push_back(name);
  }
  // Directory order is unspecified; sorting makes the choice among several regions in
  // preferredLocalizations repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> Bundle::preferredLocalizations() const {
  const auto available = localizations();
  const auto first = [&](auto&& matches) -> std::optional<std::string> {
    const auto hit = std::find_if(available.begin(), available.end(), matches);
    return hit == available.end() ? std::nullopt : std::optional<std::string>(*hit);
  };
  for (const auto& language : UserLanguages::preferred()) {
    // The exact tag, else the plain language, else any region of it.
    const std::string tag = normalized(language);
    const std::string base = baseOf(language);
    // Each pass covers all folders before a looser one starts. With "pt-BR" and "pt-PT" on disk, a
    // user tag of "pt" fails the first two passes and takes "pt-BR", the first in sorted order.
    auto hit = first([&](const std::string& l) { return normalized(l) == tag; });
    if (!hit) hit = first([&](const std::string& l) { return normalized(l) == base; });
    if (!hit) hit = first([&](const std::string& l) { return baseOf(l) == base; });
    if (hit) return {*hit};
  }
  return {};
}

std::string Bundle::localizedString(std::string_view key, std::string_view value, std::string_view table) const {
  auto text = lookUp(key, table);
  return text ? std::move(*text) : std::string(value);
}

std::optional<std::string> Bundle::lookUp(std::string_view key, std::string_view table) const {
  const std::string tableFile = std::string(table.empty() ? "Localizable" : table) + ".strings";
  if (tableFile.find('/') != std::string::npos) return std::nullopt;
  std::vector<std::filesystem::path> files;
  const auto preferred = preferredLocalizations();
  // With "de" preferred and "en" for development, the files are those of de.lproj, en.lproj and
  // then the folder itself. When no language matches, both elements are the development language,
  // and the find below keeps its file from being listed twice.
  for (const auto& language : {preferred.empty() ? developmentLanguage_ : preferred.front(), developmentLanguage_}) {
    if (!language) continue;
    const auto lproj = path(*language, lprojType);
    if (lproj && std::find(files.begin(), files.end(), *lproj / tableFile) == files.end()) {
      files.push_back(*lproj / tableFile);
    }
  }
  files.push_back(folder_ / tableFile);
  for (const auto& file : files) {
    if (const auto* found = loadTable(file)) {
      if (const auto* text = found->find(key)) return *text;
    }
  }
  return std::nullopt;
}

const StringsTable* Bundle::loadTable(const std::filesystem::path& file) const {
  // Held while the file is read, so two threads do not parse the same one twice. The returned
  // pointer stays good after the lock is released because entries are not erased or replaced while
  // the bundle lives. A failed load is kept as well, so a file added later is not noticed.
  std::lock_guard guard(lock_);
  auto hit = tables_.find(file);
  if (hit == tables_.end()) {
    auto table = StringsTable::load(file);
    hit = tables_.emplace(file, table ? std::make_unique<const StringsTable>(std::move(*table)) : nullptr).first;
  }
  return hit->second.get();
}

}  // namespace velmo
