/*
 * Draws random bytes from the kernel with getrandom and shapes them into integers, bounded numbers
 * and UUIDs. All randomness comes through fill, which either fills the entire span or ends the
 * process, so callers have no error to handle. Bounded draws pass raw 64-bit words through
 * unbiased and replace a refused word with a fresh one.
 */
#include "VelmoShared/Crypto/SecureRandom.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace velmo::SecureRandom {

void fill(std::span<std::uint8_t> out) noexcept {
  std::size_t done = 0;
  while (done < out.size()) {
    // getrandom may deliver fewer bytes than asked for, so the loop carries on behind those
    // already filled.
    const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fputs("velmo: the system's secure random source failed\n", stderr);
      std::abort();
    }
    done += static_cast<std::size_t>(n);
  }
}

std::vector<std::uint8_t> bytes(std::size_t count) {
  std::vector<std::uint8_t> out(count);
  fill(out);
  return out;
}

std::uint64_t next() noexcept {
  std::uint64_t value = 0;
  fill(std::span(reinterpret_cast<std::uint8_t*>(&value), sizeof value));
  return value;
}

namespace {

// Multiply-shift mapping of one 64-bit draw into [0, bound); nothing when the draw lands in the
// biased remainder and must be drawn again.
std::optional<std::uint64_t> unbiased(std::uint64_t draw, std::uint64_t bound) noexcept {
  // The high word of the product is the result: with bound 3, a draw of 2^63 gives 1.5 times 2^64,
  // hence 1.
  const unsigned __int128 m = static_cast<unsigned __int128>(draw) * bound;
  const auto low = static_cast<std::uint64_t>(m);
  // 0 - bound wraps, so the remainder is 2^64 mod bound: 1 for bound 3, where a low word of 0 is
  // refused, and 0 for bound 16, where nothing is. The remainder is always below the bound, so the
  // first test saves most draws the slow division.
  if (low < bound && low < (0 - bound) % bound) return std::nullopt;
  return static_cast<std::uint64_t>(m >> 64);
}

}  // namespace

void uniform(std::uint64_t bound, std::span<std::uint64_t> out) noexcept {
  if (bound == 0) {
    std::fill(out.begin(), out.end(), 0);
    return;
  }
  fill(std::span(reinterpret_cast<std::uint8_t*>(out.data()), out.size_bytes()));
  for (std::uint64_t& value : out) {
    std::optional<std::uint64_t> mapped = unbiased(value, bound);
    while (!mapped) mapped = unbiased(next(), bound);
    value = *mapped;
  }
}

std::uint64_t uniform(std::uint64_t bound) noexcept {
  std::uint64_t value = 0;
  uniform(bound, std::span(&value, 1));
  return value;
}

std::array<std::uint8_t, 16> uuid() noexcept {
  std::array<std::uint8_t, 16> out{};
  fill(out);
  // The high half of the byte is replaced and the low half stays random: 0xab becomes 0x4b.
  out[6] = static_cast<std::uint8_t>((out[6] & 0x0f) | 0x40);  // version 4
  out[8] = static_cast<std::uint8_t>((out[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return out;
}

std::string uuidString(bool upperCase) {
  const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
  const auto bytes = uuid();
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 0x0f]);
  }
  return out;
}

}  // namespace velmo::SecureRandom
