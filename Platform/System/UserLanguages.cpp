/*
 * Reads locale variables and turns their values into language tags. variable() treats unset and
 * empty alike, firstSet() lets the first variable with a value decide, and preferred() puts the
 * LANGUAGE entries ahead of that one.
 */
#include "Platform/System/UserLanguages.h"

#include <algorithm>
#include <cstdlib>

namespace velmo::UserLanguages {
namespace {

std::string_view variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string_view(value) : std::string_view();
}

std::optional<std::string> firstSet(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const auto value = variable(name);
    // The first non-empty variable decides even when it names no language: LC_ALL=C with
    // LANG=de_DE.UTF-8 gives nothing, not "de-DE".
    if (!value.empty()) return languageTag(value);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> languageTag(std::string_view name) {
  // A mark that is not found gives npos, the largest value, so the minimum is the earlier mark, or
  // the whole name when there is neither.
  name = name.substr(0, std::min(name.find('.'), name.find('@')));
  if (name.empty() || name == "C" || name == "POSIX") return std::nullopt;
  std::string tag(name);
  std::replace(tag.begin(), tag.end(), '_', '-');
  return tag;
}

std::vector<std::string> preferred() {
  std::vector<std::string> out;
  const auto add = [&](std::optional<std::string> tag) {
    if (tag && std::find(out.begin(), out.end(), *tag) == out.end()) out.push_back(std::move(*tag));
  };
  std::string_view list = variable("LANGUAGE");
  while (!list.empty()) {
    const auto colon = list.find(':');
    add(languageTag(list.substr(0, colon)));
    // Without a colon left the list is emptied by hand, since npos + 1 wraps to 0 and would read
    // the same entry forever.
    list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
  }
  add(firstSet({"LC_ALL", "LC_MESSAGES", "LANG"}));
  return out;
}

std::optional<std::string> currentLocale() { return firstSet({"LC_ALL", "LC_TIME", "LANG"}); }

std::optional<std::string> collationLocale() { return firstSet({"LC_ALL", "LC_COLLATE", "LANG"}); }

}  // namespace velmo::UserLanguages
