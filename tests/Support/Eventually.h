#pragma once
// Waiting for what another thread or process does: poll a condition until it holds, with a
// patience that only a broken program runs out of, or for as long as it takes to show that it
// does not come. The loop's own helper, runUntil(), turns a test's io_context between its
// looks instead of sleeping.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace boost::asio {
class io_context;
}

namespace velmo::testing {

// True as soon as `holds` does; it is asked at once and then every 10 ms. False when it still
// does not hold after `patience`.
bool eventually(const std::function<bool()>& holds, std::chrono::milliseconds patience);

// True when `appears` never holds within `span`: it is asked at once and then every 10 ms, and
// false as soon as it holds. For what must not happen, such as a program the test expects not
// to start; `span` is how long a wrong program would take to show itself.
bool absentFor(const std::function<bool()>& appears, std::chrono::milliseconds span);

// Turns the loop until `done()` holds; false when it does not within `patience`, which only a
// broken client or server reaches.
bool runUntil(boost::asio::io_context& io, const std::function<bool()>& done,
              std::chrono::milliseconds patience = std::chrono::seconds(10));

// The file's text once `holds` is true of it, or whatever is there after the patience; a
// missing file reads as empty.
std::string fileOnce(const std::filesystem::path& file, const std::function<bool(const std::string&)>& holds,
                     std::chrono::milliseconds patience);

}  // namespace velmo::testing
