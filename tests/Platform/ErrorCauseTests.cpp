// A cause is the exception's own text on one line, so that a log keeps one entry per line.

#include "Platform/System/ErrorCause.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

namespace velmo::testing {
namespace {

// Each line break, tab or carriage return becomes one space, and one at the end is kept as a
// space: "no\r" gives "no ". A thrown value that is no std::exception has no text, so a fixed
// phrase stands in.
TEST(ErrorCause, IsTheExceptionsTextOnOneLine) {
  const struct {
    const char* name;
    // A pointer lets one table hold errors of unrelated types, even an int or no error at all.
    std::exception_ptr error;
    std::string cause;
  } cases[] = {
      {"a runtime error", std::make_exception_ptr(std::runtime_error("curl 7: Couldn't connect to server")),
       "curl 7: Couldn't connect to server"},
      {"a file system error",
       std::make_exception_ptr(std::filesystem::filesystem_error("cannot create folder", "/h/x",
                                                                 std::make_error_code(std::errc::permission_denied))),
       "filesystem error: cannot create folder: Permission denied [/h/x]"},
      {"line breaks and a tab", std::make_exception_ptr(std::runtime_error("Failed to connect\nto bus:\tno\r")),
       "Failed to connect to bus: no "},
      {"no std::exception", std::make_exception_ptr(42), "unknown error"},
      {"no exception", nullptr, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(causeOf(c.error), c.cause) << c.name;
  }
  // An empty cause, which is what causeOf gives for a null pointer, adds no brackets.
  EXPECT_EQ(withCause("unzip failed", "no space left"), "unzip failed (no space left)");
  EXPECT_EQ(withCause("unzip failed", ""), "unzip failed");
}

}  // namespace
}  // namespace velmo::testing
