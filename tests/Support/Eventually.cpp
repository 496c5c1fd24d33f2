/*
 * Polls against a steady-clock deadline, testing the condition before the clock, so even a
 * patience of zero gets one look.
 */
#include "tests/Support/Eventually.h"

#include "tests/Support/TemporaryHome.h"

#include <boost/asio/io_context.hpp>

#include <thread>

namespace velmo::testing {

bool eventually(const std::function<bool()>& holds, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!holds()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool absentFor(const std::function<bool()>& appears, std::chrono::milliseconds span) {
  return !eventually(appears, span);
}

bool runUntil(boost::asio::io_context& io, const std::function<bool()>& done, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // A loop that ran out of work stays stopped, and run_one_for() would then return at once
    // without running handlers posted since.
    io.restart();
    io.run_one_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string fileOnce(const std::filesystem::path& file, const std::function<bool(const std::string&)>& holds,
                     std::chrono::milliseconds patience) {
  // Declared outside the lambda so that the last text read is still there when the patience runs
  // out.
  std::string text;
  eventually(
      [&] {
        std::error_code ignored;
        text = std::filesystem::is_regular_file(file, ignored) ? contents(file) : std::string();
        return holds(text);
      },
      patience);
  return text;
}

}  // namespace velmo::testing
