/*
 * Every draw goes through fill, which returns only with the whole buffer filled, so the other
 * functions need no error path.
 */
#include "VelmoShared/SecureRandom.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace velmo::SecureRandom {

void fill(std::span<std::uint8_t> out) noexcept {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fputs("velmo: the system's secure random source failed\n", stderr);
      std::abort();
    }
    // The call may deliver fewer bytes than asked, so the loop continues behind those already
    // written.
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

std::uint64_t uniform(std::uint64_t bound) noexcept {
  if (bound == 0) return 0;
  // Multiply-shift mapping; draws that land in the biased remainder are drawn again.
  unsigned __int128 m = static_cast<unsigned __int128>(next()) * bound;
  auto low = static_cast<std::uint64_t>(m);
  if (low < bound) {
    // Unsigned wraparound makes this 2^64 mod bound: for bound 10 it is 6, so a low half under 6
    // is redrawn. It is always less than bound, which lets the outer test skip the division for
    // most draws.
    const std::uint64_t threshold = (0 - bound) % bound;
    while (low < threshold) {
      m = static_cast<unsigned __int128>(next()) * bound;
      low = static_cast<std::uint64_t>(m);
    }
  }
  return static_cast<std::uint64_t>(m >> 64);
}

}  // namespace velmo::SecureRandom
