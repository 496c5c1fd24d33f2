#pragma once
// The two kinds of text member of MacL10n: a fixed text, and a text filled with arguments. Each
// is bound, when it compiles, to its row of the text table, and the row's English default must
// take exactly the member's arguments. Every call looks the text up again, so a change of the
// language shows at once.

#include "VelmoMacUI/MenuBar/MacL10nTable.h"
#include "VelmoShared/Localization/Localizer.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace velmo::MacL10n {

// The argument types of the members: a text fills "%@", a number "%lld".
using Str = std::string_view;
using Int = std::int64_t;

namespace detail {

enum class Slot : unsigned char { none, text, number };

template <class Argument>
consteval Slot slotOf() {
  static_assert(std::is_same_v<Argument, Str> || std::is_same_v<Argument, Int>, "members take Str and Int");
  return std::is_same_v<Argument, Str> ? Slot::text : Slot::number;
}

// Whether a text's placeholders take exactly these arguments: each placeholder one of its
// type, every argument at least once, and the positional and the plain forms not mixed.
constexpr bool takes(std::string_view text, std::initializer_list<Slot> arguments) {
  std::array<Slot, 8> taken{};
  if (arguments.size() > taken.size()) return false;
  bool positional = false;
  bool sequential = false;
  std::size_t next = 0;
  std::size_t at = 0;
  while (const auto found = Localizer::placeholder(text, at)) {
    at = found->end;
    if (found->kind == Localizer::Placeholder::Kind::percent) continue;
    if (found->kind == Localizer::Placeholder::Kind::unknown) return false;
    (found->position ? positional : sequential) = true;
    const std::size_t index = found->position ? *found->position : next++;
    const Slot slot = found->kind == Localizer::Placeholder::Kind::text ? Slot::text : Slot::number;
    if (index >= arguments.size() || arguments.begin()[index] != slot) return false;
    taken[index] = slot;
  }
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (taken[i] == Slot::none) return false;
  }
  return !(positional && sequential);
}

inline Localizer::Argument argument(Str text) { return std::string(text); }
inline Localizer::Argument argument(Int number) { return number; }

std::string lookUp(const TextEntry& entry);
std::string fill(const TextEntry& entry, std::span<const Localizer::Argument> arguments);

}  // namespace detail

// A text without placeholders: `MacL10n::allow()`. Made from its key, a literal.
class Fixed {
 public:
  consteval Fixed(const char* key) : entry_(&entryOf(key)) {
    if (!detail::takes(entry_->english, {})) throw std::logic_error("this text has placeholders");
  }
  std::string operator()() const { return detail::lookUp(*entry_); }
  const TextEntry& entry() const noexcept { return *entry_; }

 private:
  const TextEntry* entry_;
};

// The text of a key as its Fixed member gives it, for a key known only at run time (the views
// name theirs); nothing for a key without a row or with placeholders.
std::optional<std::string> fixedText(std::string_view key);

// A text whose placeholders the arguments fill, in parameter order: `MacL10n::thisMac(name)`.
template <class... Arguments>
class Formatted {
 public:
  consteval Formatted(const char* key) : entry_(&entryOf(key)) {
    if (!detail::takes(entry_->english, {detail::slotOf<Arguments>()...})) {
      throw std::logic_error("the placeholders of this text do not take the member's arguments");
    }
  }
  std::string operator()(Arguments... arguments) const {
    const std::array<Localizer::Argument, sizeof...(Arguments)> list{detail::argument(arguments)...};
    return detail::fill(*entry_, list);
  }
  const TextEntry& entry() const noexcept { return *entry_; }

 private:
  const TextEntry* entry_;
};

}  // namespace velmo::MacL10n
