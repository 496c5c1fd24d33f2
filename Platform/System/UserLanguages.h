#pragma once
// The user's language and regional preferences, read from the locale environment the way
// gettext and POSIX programs read it. Identifiers are written as language tags ("de-AT").

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::UserLanguages {

// The languages the user wants texts in, best first: every entry of the colon-separated
// LANGUAGE list, then the first set one of LC_ALL, LC_MESSAGES and LANG. "C" and "POSIX"
// stand for no preference; repeated languages are dropped.
std::vector<std::string> preferred();

// The locale for numbers and times: the first set one of LC_ALL, LC_TIME and LANG; nothing
// for "C", "POSIX" or none.
std::optional<std::string> currentLocale();

// The locale for sorting text: the first set one of LC_ALL, LC_COLLATE and LANG; nothing for
// "C", "POSIX" or none.
std::optional<std::string> collationLocale();

// A POSIX locale name as a language tag: "de_AT.UTF-8@euro" gives "de-AT"; nothing for an
// empty name, "C" and "POSIX" (also with a codeset, as "C.UTF-8").
std::optional<std::string> languageTag(std::string_view posixName);

}  // namespace velmo::UserLanguages
