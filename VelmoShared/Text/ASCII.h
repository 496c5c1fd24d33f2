#pragma once
// Text rules of the wire, byte by byte: letters compared without regard to case, whole-text
// integers, percent escapes. Header-only and free of other libraries, so that every layer
// (Platform's HTTP server and cloud stand-in among them) reads these the same way.

#include <charconv>
#include <concepts>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace velmo::Text {

constexpr char asciiLowercased(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Equal when the bytes are, ASCII letters compared without regard to case.
constexpr bool equalsIgnoringCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiLowercased(a[i]) != asciiLowercased(b[i])) return false;
  }
  return true;
}

// The value of a hexadecimal digit, -1 for any other byte.
constexpr int hexDigitValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The whole text as a number of type T: for a signed T one optional "+" or "-", then one or
// more digits of `base` (2 to 36) and nothing else, within T's range. No white space, no
// prefix such as "0x". Leading zeros are digits like any other.
template <std::integral T>
std::optional<T> integer(std::string_view text, int base = 10) noexcept {
  bool negative = false;
  if constexpr (std::is_signed_v<T>) {
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
      negative = text.front() == '-';
      text.remove_prefix(1);
    }
  }
  using Magnitude = std::make_unsigned_t<T>;
  Magnitude magnitude = 0;
  if (text.empty()) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if constexpr (std::is_signed_v<T>) {
    constexpr auto largest = static_cast<Magnitude>(std::numeric_limits<T>::max());
    if (magnitude > largest + (negative ? 1u : 0u)) return std::nullopt;
    return negative ? static_cast<T>(Magnitude{0} - magnitude) : static_cast<T>(magnitude);
  } else {
    return magnitude;
  }
}

// The text with every byte but ASCII letters, digits and those in `kept` written as "%XX",
// with upper-case hexadecimal digits.
inline std::string percentEncoded(std::string_view text, std::string_view kept) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        kept.find(c) != std::string_view::npos) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(digits[byte >> 4]);
      out.push_back(digits[byte & 0x0F]);
    }
  }
  return out;
}

// What a path segment of a URL keeps as it is besides letters and digits (RFC 3986, less ";",
// which some servers read as the start of parameters); "/" and every other byte are escaped.
inline constexpr std::string_view pathSegmentCharacters = "-._~!$&'()*+,=:@";

// Every "%" followed by two hexadecimal digits becomes the byte they name; anything else,
// a "%" without its two digits included, stays as it is.
inline std::string percentDecoded(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hexDigitValue(text[i + 1]);
      const int low = hexDigitValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        decoded.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    decoded.push_back(text[i]);
  }
  return decoded;
}

}  // namespace velmo::Text
