/*
 * Chooses the language for a text, looks the text up in the matching bundle and fills its
 * placeholders. The thread's override comes before the process-wide one, and without either the
 * main bundle follows the user's languages. An override is served from a separate bundle opened on
 * that language's folder and cached per localizer. A text or filling that fails leads to the
 * caller's default, so string and format return something to show in any case.
 */
#include "VelmoShared/Localization/Localizer.h"

#include "VelmoShared/Localization/Bundle.h"
#include "Platform/System/UserLanguages.h"
#include "VelmoShared/Text/Text.h"

namespace velmo {
namespace {

Locked<std::optional<std::string>>& processLanguage() {
  static Locked<std::optional<std::string>> state;
  return state;
}

// One value per thread, so it needs no lock; work handed to another thread does not inherit it.
thread_local std::optional<std::string> currentTaskLanguage;

}  // namespace

// The previous value is kept in the scope, so nested scopes must end in reverse order and on the
// thread that made them. An empty language hides an outer scope and lets the process-wide override
// apply.
Localizer::TaskLanguageScope::TaskLanguageScope(std::optional<std::string> language)
    : previous_(std::exchange(currentTaskLanguage, std::move(language))) {}

Localizer::TaskLanguageScope::~TaskLanguageScope() { currentTaskLanguage = std::move(previous_); }

Localizer::Localizer(std::shared_ptr<const Bundle> bundle, std::string table)
    : bundle_(std::move(bundle)), table_(std::move(table)) {}

std::optional<std::string> Localizer::language() {
  return processLanguage().withLock([](const auto& language) { return language; });
}

void Localizer::setLanguage(std::optional<std::string> language) {
  processLanguage().withLock([&](auto& stored) { stored = std::move(language); });
}

std::optional<std::string> Localizer::taskLanguage() { return currentTaskLanguage; }

std::optional<std::string> Localizer::overrideLanguage() const {
  if (currentTaskLanguage) return currentTaskLanguage;
  return language();
}

std::string Localizer::base(std::string_view language) {
  std::size_t start = 0;
  while (start < language.size() && (language[start] == '-' || language[start] == '_')) ++start;
  // Nothing but separators, or an empty tag: there is no piece to cut out, so the whole is
  // returned. Otherwise leading separators are skipped, and "_en-US" gives "en" (start 1, end 3).
  if (start == language.size()) return Text::lowercased(language);
  const auto end = language.find_first_of("-_", start);
  return Text::lowercased(language.substr(start, end == std::string_view::npos ? end : end - start));
}

// Only the base language counts: an override of "pt-BR" opens pt.lproj. The opened bundle has the
// language folder as its root and no development language, so its lookUp reaches the table through
// the last step, the folder's own file. A missing folder is not cached and is searched again on
// the next call.
std::shared_ptr<const Bundle> Localizer::lproj(std::string_view language) const {
  const std::string key = base(language);
  auto cached = lprojBundles_.withLock([&](const auto& bundles) -> std::shared_ptr<const Bundle> {
    const auto hit = bundles.find(key);
    return hit == bundles.end() ? nullptr : hit->second;
  });
  if (cached) return cached;
  // Searched outside the lock; two threads that miss together open equal bundles.
  const auto folder = bundle_->path(key, "lproj");
  if (!folder) return nullptr;
  auto opened = Bundle::open(*folder);
  if (!opened) return nullptr;
  lprojBundles_.withLock([&](auto& bundles) { bundles.insert_or_assign(key, opened); });
  return opened;
}

std::string Localizer::fallbackLanguage() const { return bundle_->developmentLanguage().value_or("en"); }

std::string Localizer::resolvedLanguage() const {
  if (const auto language = overrideLanguage()) return lproj(*language) ? base(*language) : fallbackLanguage();
  const auto preferred = bundle_->preferredLocalizations();
  return preferred.empty() ? fallbackLanguage() : preferred.front();
}

std::string Localizer::locale() const {
  const std::string resolved = resolvedLanguage();
  if (overrideLanguage()) return resolved;
  const auto current = UserLanguages::currentLocale();
  // A user locale of "de_AT" with texts in "de" keeps its Austrian formats; with texts in "en" the
  // result is "en".
  if (current && base(*current) == resolved) return *current;
  return resolved;
}

std::string Localizer::string(std::string_view key, std::string_view defaultText) const {
  std::optional<std::string> text;
  if (const auto language = overrideLanguage()) {
    // The override's folder, then the English one for what it lacks, else the bundle itself.
    const auto folder = lproj(*language);
    const auto english = lproj("en");
    if (folder) text = folder->lookUp(key, table_);
    // The pointers are equal when the override is itself English and came from the cache, which
    // spares a second search of the same table.
    if (!text && english && english != folder) text = english->lookUp(key, table_);
    if (!folder && !english) text = bundle_->lookUp(key, table_);
  } else {
    text = bundle_->lookUp(key, table_);
  }
  return Text::toValidUTF8(text ? *text : std::string(defaultText));
}

std::string Localizer::format(std::string_view key, std::string_view defaultFormat,
                              std::span<const Argument> arguments) const {
  // A translation with a wrong placeholder costs only the translation: the default wording is
  // tried with the same arguments.
  if (auto filled = fill(string(key, defaultFormat), arguments)) return std::move(*filled);
  if (auto filled = fill(defaultFormat, arguments)) return std::move(*filled);
  return std::string(defaultFormat);
}

std::optional<std::string> Localizer::fill(std::string_view format, std::span<const Argument> arguments) {
  std::string out;
  std::size_t next = 0;  // the argument of the next sequential placeholder
  bool sequential = false;
  bool positional = false;
  std::size_t at = 0;
  // Only the format is scanned, so a "%" inside an argument is copied and not read as a
  // placeholder. With the arguments 5 and "x", "%2$@: %1$lld" gives "x: 5". Arguments left over
  // are ignored.
  while (const auto found = placeholder(format, at)) {
    out.append(format.substr(at, found->begin - at));
    at = found->end;
    if (found->kind == Placeholder::Kind::percent) {
      out.push_back('%');
      continue;
    }
    if (found->kind == Placeholder::Kind::unknown) return std::nullopt;
    (found->position ? positional : sequential) = true;
    const std::size_t index = found->position ? *found->position : next++;
    // Checked after the flags are updated, so "%@ %1$@" fails at its second placeholder; the index
    // test must come before the access below.
    if ((positional && sequential) || index >= arguments.size()) return std::nullopt;
    const Argument& argument = arguments[index];
    if (found->kind == Placeholder::Kind::text) {
      const auto* text = std::get_if<std::string>(&argument);
      if (!text) return std::nullopt;
      out += *text;
    } else {
      const auto* number = std::get_if<std::int64_t>(&argument);
      if (!number) return std::nullopt;
      out += std::to_string(*number);
    }
  }
  out.append(format.substr(at));
  return out;
}

}  // namespace velmo
