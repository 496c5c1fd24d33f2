/*
 * Makes one-line text from an exception, rethrowing a stored one to reach its what(), and joins
 * such text to a message.
 */
#include "Platform/System/ErrorCause.h"

namespace velmo {
namespace {

std::string oneLine(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and become
    // spaces.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return out;
}

}  // namespace

std::string causeOf(const std::exception& error) { return oneLine(error.what()); }

std::string causeOf(const std::exception_ptr& error) {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return causeOf(e);
  } catch (...) {
    return "unknown error";
  }
}

std::string withCause(std::string_view text, std::string_view cause) {
  if (cause.empty()) return std::string(text);
  return std::string(text) + " (" + std::string(cause) + ")";
}

}  // namespace velmo
