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

thread_local std::optional<std::string> currentTaskLanguage;

}  // namespace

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
  if (start == language.size()) return Text::lowercased(language);
  const auto end = language.find_first_of("-_", start);
  return Text::lowercased(language.substr(start, end == std::string_view::npos ? end : end - start));
}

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
  if (current && base(*current) == resolved) return *current;
  return resolved;
}

std::string Localizer::string(std::string_view key, std::string_view defaultText) const {
  std::shared_ptr<const Bundle> source = bundle_;
  if (const auto language = overrideLanguage()) {
    if (auto folder = lproj(*language)) {
      source = std::move(folder);
    } else if (auto english = lproj("en")) {
      source = std::move(english);
    }
  }
  return Text::toValidUTF8(source->localizedString(key, defaultText, table_));
}

std::string Localizer::format(std::string_view key, std::string_view defaultFormat,
                              std::span<const Argument> arguments) const {
  if (auto filled = fill(string(key, defaultFormat), arguments)) return std::move(*filled);
  if (auto filled = fill(defaultFormat, arguments)) return std::move(*filled);
  return std::string(defaultFormat);
}

std::optional<std::string> Localizer::fill(std::string_view format, std::span<const Argument> arguments) {
  std::string out;
  std::size_t next = 0;  // the argument of the next sequential placeholder
  bool sequential = false;
  bool positional = false;
  for (std::size_t i = 0; i < format.size();) {
    const auto percent = format.find('%', i);
    out.append(format.substr(i, percent == std::string_view::npos ? percent : percent - i));
    if (percent == std::string_view::npos) break;
    i = percent + 1;
    if (i < format.size() && format[i] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    std::size_t index = 0;
    std::size_t digits = 0;
    while (i + digits < format.size() && format[i + digits] >= '0' && format[i + digits] <= '9' && digits < 4) {
      index = index * 10 + static_cast<std::size_t>(format[i + digits] - '0');
      ++digits;
    }
    if (digits > 0) {
      if (i + digits >= format.size() || format[i + digits] != '$' || index == 0) return std::nullopt;
      i += digits + 1;
      --index;
      positional = true;
    } else {
      index = next++;
      sequential = true;
    }
    if (positional && sequential) return std::nullopt;
    if (index >= arguments.size()) return std::nullopt;
    const Argument& argument = arguments[index];
    if (format.substr(i, 1) == "@") {
      const auto* text = std::get_if<std::string>(&argument);
      if (!text) return std::nullopt;
      out += *text;
      i += 1;
    } else if (format.substr(i, 3) == "lld") {
      const auto* number = std::get_if<std::int64_t>(&argument);
      if (!number) return std::nullopt;
      out += std::to_string(*number);
      i += 3;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace velmo
