#pragma once
// Localized texts from the strings tables of a resource bundle ("<language>.lproj/
// <table>.strings"), in a language the program may choose over the user's: a process-wide
// override, and above it a per-task override that holds only while one operation runs (to
// word a text in the language of a remote reader). Looked-up texts come from files, so they
// are filled by a checked filler of our own, never by printf.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "VelmoShared/Coding/Locked.h"

namespace velmo {

class Bundle;

class Localizer {
 public:
  // "%@" takes a text, "%lld" a 64-bit integer.
  using Argument = std::variant<std::string, std::int64_t>;

  // Sets the task language of this thread for the life of the scope, then restores the one
  // before. A coroutine must not hold a scope across a suspension point: another task may
  // run on the thread meanwhile.
  class TaskLanguageScope {
   public:
    explicit TaskLanguageScope(std::optional<std::string> language);
    ~TaskLanguageScope();
    TaskLanguageScope(const TaskLanguageScope&) = delete;
    TaskLanguageScope& operator=(const TaskLanguageScope&) = delete;

   private:
    std::optional<std::string> previous_;
  };

  Localizer(std::shared_ptr<const Bundle> bundle, std::string table);

  // The process-wide override; none at start. Setting it affects every localizer at once.
  static std::optional<std::string> language();
  static void setLanguage(std::optional<std::string> language);
  // The override of the current task, set through TaskLanguageScope.
  static std::optional<std::string> taskLanguage();

  // The language the texts are looked up in: the override's base language when the bundle
  // has its folder, the development language (else "en") when it has not; without an
  // override the user's choice among the bundle's languages.
  std::string resolvedLanguage() const;
  // The locale for numbers and times, as a language tag: the user's own locale when no
  // override is set and it is in the resolved language (so regional formats stay), else the
  // resolved language.
  std::string locale() const;

  // The key's text in the chosen language's table; `defaultText` when it has none.
  std::string string(std::string_view key, std::string_view defaultText) const;
  // The key's text filled with the arguments. A looked-up text whose placeholders do not fit
  // the arguments is not used: the default is filled instead, and returned as it stands when
  // even it does not fit.
  std::string format(std::string_view key, std::string_view defaultFormat, std::span<const Argument> arguments) const;
  std::string format(std::string_view key, std::string_view defaultFormat,
                     std::initializer_list<Argument> arguments) const {
    return format(key, defaultFormat, std::span<const Argument>(arguments.begin(), arguments.size()));
  }

  // The first piece of the identifier split at "-" and "_", lower-cased: "PT_br" gives "pt".
  static std::string base(std::string_view language);
  // Fills "%@", "%lld", their positional forms ("%2$@", "%1$lld", each usable more than once)
  // and "%%". Nothing when a placeholder is unknown, needs an argument that is missing or of
  // the other type, or positional and sequential placeholders are mixed.
  static std::optional<std::string> fill(std::string_view format, std::span<const Argument> arguments);

  // One "%" of a format and what follows it, as `fill` reads it.
  struct Placeholder {
    enum class Kind { text, number, percent, unknown };  // "%@", "%lld", "%%", anything else
    Kind kind = Kind::unknown;
    std::size_t begin = 0;  // the "%"
    std::size_t end = 0;    // just after the placeholder
    // The argument of a positional form ("%2$@" takes the second, 1); nothing for the others.
    std::optional<std::size_t> position{};
  };
  // The first placeholder at or after `from`; nothing when there is none. Usable at compile
  // time, so that texts written in the code can be checked against their arguments.
  static constexpr std::optional<Placeholder> placeholder(std::string_view format, std::size_t from) {
    const std::size_t percent = format.find('%', from);
    if (percent == std::string_view::npos) return std::nullopt;
    Placeholder out{Placeholder::Kind::unknown, percent, percent + 1};
    std::size_t at = percent + 1;
    if (format.substr(at, 1) == "%") return Placeholder{Placeholder::Kind::percent, percent, at + 1};
    std::size_t index = 0;
    std::size_t digits = 0;
    while (at + digits < format.size() && format[at + digits] >= '0' && format[at + digits] <= '9' && digits < 4) {
      index = index * 10 + static_cast<std::size_t>(format[at + digits] - '0');
      ++digits;
    }
    if (digits > 0) {
      if (format.substr(at + digits, 1) != "$" || index == 0) return out;
      at += digits + 1;
      out.position = index - 1;
    }
    if (format.substr(at, 1) == "@") {
      out.kind = Placeholder::Kind::text;
      out.end = at + 1;
    } else if (format.substr(at, 3) == "lld") {
      out.kind = Placeholder::Kind::number;
      out.end = at + 3;
    }
    return out;
  }

 private:
  std::optional<std::string> overrideLanguage() const;
  // The bundle of the language's folder, opened once and kept.
  std::shared_ptr<const Bundle> lproj(std::string_view language) const;
  std::string fallbackLanguage() const;

  std::shared_ptr<const Bundle> bundle_;
  std::string table_;
  mutable Locked<std::map<std::string, std::shared_ptr<const Bundle>, std::less<>>> lprojBundles_;
};

}  // namespace velmo
