#pragma once
// Enumerations with raw values: each one declares its table once, as a specialisation of
// RawValues, and gets rawValue() and fromRawValue<E>() from it.

#include <array>
#include <iterator>
#include <optional>
#include <utility>
#include <string_view>

namespace velmo {

template <typename E>
struct RawValues;  // static constexpr std::pair<E, std::string_view> table[] = {...};

template <typename E>
constexpr std::string_view rawValue(E value) noexcept {
  for (const auto& [e, raw] : RawValues<E>::table) {
    if (e == value) return raw;
  }
  return {};
}

template <typename E>
constexpr std::optional<E> fromRawValue(std::string_view raw) noexcept {
  for (const auto& [e, text] : RawValues<E>::table) {
    if (text == raw) return e;
  }
  return std::nullopt;
}

// Every case in declaration order.
template <typename E>
constexpr auto allCases() noexcept {
  constexpr auto& table = RawValues<E>::table;
  std::array<E, std::size(table)> out{};
  for (std::size_t i = 0; i < std::size(table); ++i) out[i] = table[i].first;
  return out;
}

}  // namespace velmo
