#pragma once
// What went wrong, in the exception's own words, for a log line or a message that says more
// than "failed": "unzip failed (cannot open /x.zip: No such file or directory)".

#include <exception>
#include <string>
#include <string_view>

namespace velmo {

// The exception's what() on one line (line breaks and other control characters become spaces,
// so a log keeps one entry per line); "unknown error" for one that is no std::exception, ""
// for none.
std::string causeOf(const std::exception_ptr& error);
std::string causeOf(const std::exception& error);

// `text`, then " (" and the cause and ")" when there is a cause; `text` alone otherwise.
std::string withCause(std::string_view text, std::string_view cause);

}  // namespace velmo
